// backup create | list | extract

#include "formats/backupformat.h"
#include "formats/shownname.h"
#include "global/global.h"
#include "platform/cp1252.h"
#include "tools/extraction.h"
#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"
#include "tools/mediumparts.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

namespace talvo::medium {

namespace {

// Data files are read in pieces of whole records of about this size.
constexpr std::size_t ReadPiece = 256 * 1024;

// Both files of a set; the volume is read block by block.
struct OpenSet {
    Bytes directoryRecord;
    std::string directoryName;
    std::unique_ptr<InputFile> volume;
    BackupSetJudgement judgement;  // once judged
};

// Reads the directory record and opens the volume; the volume is not read yet.
OpenSet openSetFiles(const fs::path& directoryFile, const fs::path& folder, const std::string& setName)
{
    OpenSet set;
    const InputFile directory(directoryFile);
    set.directoryName = directory.name();
    // Only the directory record is read; whatever follows it is not part of it.
    set.directoryRecord.resize(BackupDirectorySize);
    set.directoryRecord.resize(directory.readSome(0, set.directoryRecord));

    const std::string volumeName = setName + std::string(BackupVolumeExtension);
    const std::optional<fs::path> volumeFile = findIgnoringCase(folder, volumeName);
    if (!volumeFile)
        throw ToolError(shown(folder / volumeName) + ": missing");
    set.volume = std::make_unique<InputFile>(*volumeFile);
    return set;
}

// Judges the set as the installer judges it, passing each checked block to `checked`.
void judgeSet(OpenSet& set, const BackupBlockVisitor& checked = {})
{
    const InputFile& volume = *set.volume;
    set.judgement = judgeBackupSet(
        set.directoryRecord, set.directoryName, volume.size(),
        [&](std::uint64_t offset) { return volume.view(offset, BackupBlockSize); }, volume.name(), checked);
    if (!set.judgement.ok())
        throw ToolError(set.judgement.error);
}

OpenSet openSet(const fs::path& directoryFile, const fs::path& folder, const std::string& setName)
{
    OpenSet set = openSetFiles(directoryFile, folder, setName);
    judgeSet(set);
    return set;
}

std::string entryLabel(std::size_t index, std::string_view cp1252Path)
{
    return "entry " + std::to_string(index + 1) + " (" + utf8(cp1252Path) + ")";
}

}  // namespace

SetSummary checkInitialSet(const fs::path& folder, std::uint32_t number)
{
    const std::string name = backupSetName(number);
    const std::string directoryName = name + std::string(BackupDirectoryExtension);
    const std::optional<fs::path> directoryFile = findIgnoringCase(folder, directoryName);
    if (!directoryFile)
        throw ToolError(shown(folder / directoryName) + ": missing");
    const OpenSet set = openSet(*directoryFile, folder, name);
    return {set.judgement.directory.entries.size(), utf8(masterVersionText(set.judgement.master))};
}

int backupCreate(const fs::path& dataDir, const std::string& number, const fs::path& outDir)
{
    const std::uint32_t setNumber = parseSetNumber(number);
    std::error_code ec;
    if (!fs::is_directory(dataDir, ec))
        throw ToolError(shown(dataDir) + ": not a folder");

    // Every data file is opened and its size checked before anything is written.
    struct Source {
        const DataFileEntry* row;
        std::unique_ptr<InputFile> file;
    };
    std::vector<Source> sources;
    for (const DataFileEntry& row : DataFileTable) {
        if (row.name.empty())
            continue;
        const std::optional<fs::path> path = findIgnoringCase(dataDir, row.name);
        if (!path)
            throw ToolError(shown(dataDir) + ": data file " + std::string(row.name) + " missing");
        auto file = std::make_unique<InputFile>(*path);
        if (file->size() % row.recordSize != 0)
            throw ToolError(file->name() + ": size " + std::to_string(file->size())
                            + " bytes is not a multiple of the record size " + std::to_string(row.recordSize));
        sources.push_back({&row, std::move(file)});
    }

    const std::string name = backupSetName(setNumber);
    makeFolder(outDir);
    OutputFile volume(outDir / (name + std::string(BackupVolumeExtension)));
    // Stamp 0: readers ignore it, and the same data gives the same set.
    BackupSetBuilder builder(0, [&](std::span<const std::uint8_t> block) { volume.write(block); });
    const PageBuffer buffer(ReadPiece);  // one for all files
    for (const Source& source : sources) {
        const std::uint16_t recordSize = source.row->recordSize;
        const auto fail = [&](const std::string& cause) { return ToolError(shown(dataDir) + ": " + cause); };
        if (const std::string cause =
                builder.beginFile(DataFolder + source.row->name, recordSize, source.row->firstRecordAbridged);
            !cause.empty())
            throw fail(cause);
        // Whole records: at least one, however large (a record is at most 4091 bytes).
        const std::span<std::uint8_t> piece =
            buffer.span().first(std::max<std::size_t>(ReadPiece / recordSize, 1) * recordSize);
        for (std::uint64_t offset = 0; offset < source.file->size(); offset += piece.size()) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), source.file->size() - offset));
            const auto bytes = piece.first(wanted);
            source.file->read(offset, bytes);
            if (const std::string cause = builder.addRecords(bytes); !cause.empty())
                throw fail(cause);
        }
        if (const std::string cause = builder.endFile(); !cause.empty())
            throw fail(cause);
    }
    BackupDirectoryBytes directory{};
    if (const std::string cause = builder.finish(directory); !cause.empty())
        throw ToolError(shown(dataDir) + ": " + cause);
    volume.commit();
    OutputFile directoryFile(outDir / (name + std::string(BackupDirectoryExtension)));
    directoryFile.write(directory);
    directoryFile.commit();
    return 0;
}

int backupList(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw ToolError(shown(folder) + ": not a folder");
    std::map<std::uint32_t, fs::path> sets;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (upperAscii(name.extension().string()) != BackupDirectoryExtension)
            continue;
        if (const std::optional<std::uint32_t> number = parseBackupSetName(name.stem().string()))
            sets.emplace(*number, it->path());
    }
    if (ec)
        throw ToolError(shown(folder) + ": cannot list the folder: " + ec.message());
    if (sets.empty()) {
        std::cout << "no backup sets in " << shown(folder) << '\n';
        return 0;
    }

    int status = 0;
    char line[96];
    for (const auto& [number, directoryFile] : sets) {
        const std::string name = directoryFile.stem().string();
        OpenSet set;
        try {
            set = openSet(directoryFile, folder, name);
        } catch (const ToolError& error) {
            std::cerr << error.what() << '\n';
            status = 2;
            continue;
        }
        const BackupDirectory& directory = set.judgement.directory;
        std::cout << shownHostName(name) << " (set " << number << "): " << directory.entries.size()
                  << " files, progress divisor " << directory.progressDivisor << '\n';
        for (std::size_t i = 0; i < directory.entries.size(); ++i) {
            const BackupDirectoryEntry& entry = directory.entries[i];
            std::snprintf(line, sizeof line, "  record size %5u  %5u blocks  %8llu records  ",
                          unsigned{entry.recordSize}, unsigned{entry.blockCount},
                          static_cast<unsigned long long>(set.judgement.recordCounts[i]));
            std::cout << line << utf8(entry.path) << '\n';
        }
    }
    return status;
}

int backupExtract(const fs::path& folder, const std::string& number, const fs::path& rootDir)
{
    const std::string name = backupSetName(parseSetNumber(number));
    const std::optional<fs::path> directoryFile =
        findIgnoringCase(folder, name + std::string(BackupDirectoryExtension));
    if (!directoryFile)
        throw ToolError(shown(folder / (name + std::string(BackupDirectoryExtension))) + ": missing");
    OpenSet set = openSetFiles(*directoryFile, folder, name);
    // The directory alone is judged first, so that its names are known before anything is written.
    const BackupDirectoryParse parsed = parseBackupDirectory(set.directoryRecord, set.directoryName);
    if (!parsed.ok())
        throw ToolError(parsed.error);
    const BackupDirectory& directory = parsed.directory;
    std::vector<ExtractionEntry> entries;
    for (std::size_t i = 0; i < directory.entries.size(); ++i)
        entries.push_back({directory.entries[i].path, entryLabel(i, directory.entries[i].path)});
    // The names are checked here, before the first file is written.
    Extraction extraction(rootDir, std::move(entries));

    // One reading of the volume checks it and decodes it; the files replace their targets only
    // once the whole volume has passed.
    std::unique_ptr<OutputFile> out;
    std::size_t next = 0;  // the next entry to open
    const auto openUpTo = [&](std::size_t entry) {
        for (; next <= entry; ++next) {
            if (out)
                extraction.finish(std::move(out));
            out = extraction.open(next);
        }
    };
    judgeSet(set, [&](std::size_t entry, std::span<const std::uint8_t> block) {
        openUpTo(entry);
        const std::uint16_t recordSize = directory.entries[entry].recordSize;
        forEachStoredRecord(block, recordSize,
                            [&](std::span<const std::uint8_t> stored) { out->writePadded(stored, recordSize); });
    });
    if (!directory.entries.empty())
        openUpTo(directory.entries.size() - 1);  // entries without blocks are empty files
    if (out)
        extraction.finish(std::move(out));
    extraction.commit();
    return 0;
}

}  // namespace talvo::medium
