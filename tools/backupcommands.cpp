// backup create | list | extract

#include "global/global.h"
#include "platform/cp1252.h"
#include "formats/backupformat.h"
#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>

namespace talvo::medium {

namespace {

struct LoadedSet {
    BackupDirectory directory;
    Bytes volume;
    std::vector<std::uint64_t> recordCounts;
};

// Reads and checks both files of a set; a damaged set is refused as a whole.
LoadedSet loadSet(const fs::path& directoryFile, const fs::path& folder, const std::string& setName)
{
    LoadedSet set;
    const Bytes directoryBytes = readWholeFile(directoryFile);
    const BackupDirectoryParse parsed = parseBackupDirectory(directoryBytes, shown(directoryFile));
    if (!parsed.ok())
        throw ToolError(parsed.error);
    set.directory = parsed.directory;

    const std::string volumeName = setName + std::string(BackupVolumeExtension);
    const std::optional<fs::path> volumeFile = findIgnoringCase(folder, volumeName);
    if (!volumeFile)
        throw ToolError(shown(folder / volumeName) + ": missing");
    set.volume = readWholeFile(*volumeFile);
    const BackupVolumeCheck check = checkBackupVolume(set.directory, set.volume, shown(*volumeFile));
    if (!check.ok())
        throw ToolError(check.error);
    set.recordCounts = check.recordCounts;
    return set;
}

}  // namespace

int backupCreate(const fs::path& dataDir, const std::string& number, const fs::path& outDir)
{
    const std::uint32_t setNumber = parseSetNumber(number);
    std::error_code ec;
    if (!fs::is_directory(dataDir, ec))
        throw ToolError(shown(dataDir) + ": not a folder");

    std::vector<Bytes> contents;
    std::vector<const DataFileEntry*> rows;
    for (const DataFileEntry& row : DataFileTable) {
        if (row.name.empty())
            continue;
        const std::optional<fs::path> file = findIgnoringCase(dataDir, row.name);
        if (!file)
            throw ToolError(shown(dataDir) + ": data file " + std::string(row.name) + " missing");
        Bytes bytes = readWholeFile(*file);
        if (bytes.size() % row.recordSize != 0)
            throw ToolError(shown(*file) + ": size " + std::to_string(bytes.size())
                            + " bytes is not a multiple of the record size " + std::to_string(row.recordSize));
        contents.push_back(std::move(bytes));
        rows.push_back(&row);
    }

    std::vector<BackupSource> sources;
    for (std::size_t i = 0; i < rows.size(); ++i)
        sources.push_back({DataFolder + rows[i]->name, rows[i]->recordSize, rows[i]->firstRecordAbridged, contents[i]});
    // Stamp 0: readers ignore it, and the same data gives the same set.
    const BackupSetFiles set = buildBackupSet(sources, 0);
    if (!set.ok())
        throw ToolError(shown(dataDir) + ": " + set.error);

    const std::string name = backupSetName(setNumber);
    makeFolder(outDir);
    writeWholeFile(outDir / (name + std::string(BackupDirectoryExtension)), Bytes(set.directory.begin(), set.directory.end()));
    writeWholeFile(outDir / (name + std::string(BackupVolumeExtension)), set.volume);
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
        LoadedSet set;
        try {
            set = loadSet(directoryFile, folder, name);
        } catch (const ToolError& error) {
            std::cerr << error.what() << '\n';
            status = 2;
            continue;
        }
        std::cout << name << " (set " << number << "): " << set.directory.entries.size() << " files, progress divisor "
                  << set.directory.progressDivisor << '\n';
        for (std::size_t i = 0; i < set.directory.entries.size(); ++i) {
            const BackupDirectoryEntry& entry = set.directory.entries[i];
            std::snprintf(line, sizeof line, "  record size %5u  %5u blocks  %8llu records  ", unsigned{entry.recordSize},
                          unsigned{entry.blockCount}, static_cast<unsigned long long>(set.recordCounts[i]));
            std::cout << line << utf8(entry.path) << '\n';
        }
    }
    return status;
}

int backupExtract(const fs::path& folder, const std::string& number, const fs::path& rootDir)
{
    const std::string name = backupSetName(parseSetNumber(number));
    const std::optional<fs::path> directoryFile = findIgnoringCase(folder, name + std::string(BackupDirectoryExtension));
    if (!directoryFile)
        throw ToolError(shown(folder / (name + std::string(BackupDirectoryExtension))) + ": missing");
    // Everything is checked by loadSet before the first file is written.
    const LoadedSet set = loadSet(*directoryFile, folder, name);
    makeFolder(rootDir);
    std::size_t offset = 0;
    for (const BackupDirectoryEntry& entry : set.directory.entries) {
        // Record by record: a few volume bytes may stand for many large records.
        writeFileWith(hostPathBelow(rootDir, entry.path), [&](std::ostream& out) {
            for (std::uint32_t b = 0; b < entry.blockCount; ++b, offset += BackupBlockSize) {
                const std::string cause = decodeBackupBlock(
                    std::span(set.volume).subspan(offset, BackupBlockSize), entry.recordSize,
                    [&](std::span<const std::uint8_t> record) {
                        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
                    });
                if (!cause.empty())  // cannot happen after loadSet; kept so a change cannot write garbage
                    throw ToolError(shown(*directoryFile) + ": " + cause);
            }
        });
    }
    return 0;
}

}  // namespace talvo::medium
