// package build | list | extract
//
// Manifest (UTF-8), one entry a line: the target program path, a tab, the source file relative to
// the manifest's folder. Blank lines and lines whose first non-blank character is "#" are ignored.

#include "formats/packageformat.h"
#include "platform/cp1252.h"
#include "tools/cataloguecheck.h"
#include "tools/extraction.h"
#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"
#include "tools/mediumparts.h"

#include <cstdio>
#include <iostream>
#include <memory>

namespace talvo::medium {

namespace {

// The unpacker starts the shared services right after the first entry, which must be this file.
constexpr std::string_view CatalogueTarget = "\\VOVOVAV\\TDB\\text.txt";

std::string withBackslashes(std::string_view path)
{
    std::string s(path);
    for (char& c : s) {
        if (c == '/')
            c = '\\';
    }
    return s;
}

bool isCataloguePath(std::string_view cp1252Path)
{
    const std::string path = withBackslashes(cp1252Path);
    return path.size() >= CatalogueTarget.size()
        && equalsIgnoreCaseCp1252(std::string_view(path).substr(path.size() - CatalogueTarget.size()), CatalogueTarget);
}

struct ManifestEntry {
    std::string target;  // CP1252
    fs::path source;
    std::size_t line = 0;
};

std::string entryLabel(std::size_t index, std::string_view cp1252Path)
{
    return "entry " + std::to_string(index + 1) + " (" + utf8(cp1252Path) + ")";
}

std::vector<ManifestEntry> readManifest(const fs::path& manifest)
{
    const InputFile file(manifest);
    LineReader lines(file);
    const std::string name = file.name();
    const fs::path base = manifest.parent_path();
    std::vector<ManifestEntry> entries;
    std::size_t entryCount = 0;
    std::size_t firstTooMany = 0;
    Refusals errors;
    std::string line;

    while (lines.next(line)) {
        const std::string where = name + ":" + std::to_string(lines.lineNumber()) + ": ";
        const std::size_t firstText = line.find_first_not_of(" \t");
        if (firstText == std::string::npos || line[firstText] == '#')
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size()) {
            errors.add(where + "expected TARGET-PATH, a tab, SOURCE-FILE");
            continue;
        }
        bool ok = true;
        const std::string target = toCp1252(line.substr(0, tab), &ok);
        if (!ok) {
            errors.add(where + "the target path holds a character that CP1252 cannot represent");
            continue;
        }
        if (target.size() > PackagePathMax) {
            errors.add(where + "target path of " + std::to_string(target.size()) + " characters, at most "
                       + std::to_string(PackagePathMax));
            continue;
        }
        if (const std::string cause = packagePathError(target); !cause.empty()) {
            errors.add(where + "unsafe target path: " + cause);
            continue;
        }
        if (++entryCount > PackageMaxEntries) {
            if (firstTooMany == 0)
                firstTooMany = lines.lineNumber();
            continue;  // only counted: a package cannot hold it anyway
        }
        entries.push_back({target, base / fs::path(line.substr(tab + 1)), lines.lineNumber()});
    }

    if (entryCount > PackageMaxEntries)
        errors.add(name + ":" + std::to_string(firstTooMany) + ": " + std::to_string(entryCount)
                   + " entries, a package holds at most " + std::to_string(PackageMaxEntries));
    if (entries.empty())
        errors.add(name + ":" + std::to_string(lines.lineNumber()) + ": no entries; the first must be the catalogue "
                   + std::string(CatalogueTarget));
    else if (!isCataloguePath(entries.front().target))
        errors.add(name + ":" + std::to_string(entries.front().line) + ": the first entry must be the catalogue "
                   + std::string(CatalogueTarget) + ", not " + utf8(entries.front().target));

    // Two targets that the installer sees as one file, or a file that another target needs as a folder.
    std::vector<ExtractionEntry> targets;
    for (const ManifestEntry& entry : entries)
        targets.push_back({entry.target, name + ":" + std::to_string(entry.line) + ": " + utf8(entry.target)});
    for (std::string& clash : entryClashes(targets))
        errors.add(std::move(clash));
    errors.throwIfAny();
    return entries;
}

// The two files of a package, opened and checked as a whole; the data file is read block by block.
struct OpenPackage {
    PackageDirectory directory;
    PackageCheck check;
    std::unique_ptr<InputFile> data;
    std::string directoryName;
};

void readEntry(const OpenPackage& package, std::size_t index,
               const std::function<void(std::span<const std::uint8_t>)>& out);

// A catalogue entry that the installer would not take over, judged on the same first bytes.
void refuseDamagedCatalogue(const OpenPackage& package)
{
    for (std::size_t i = 0; i < package.directory.entries.size(); ++i) {
        const PackageEntry& entry = package.directory.entries[i];
        if (entry.path.empty() || !isPackageCatalogueTarget(entry.path))
            continue;
        Bytes bytes;
        readEntry(package, i, [&](std::span<const std::uint8_t> block) {
            const std::size_t room = PackageCatalogueReadLimit - bytes.size();
            bytes.insert(bytes.end(), block.begin(),
                         block.begin() + static_cast<std::ptrdiff_t>(std::min(room, block.size())));
        });
        if (const std::string cause = packageCatalogueError(bytes, CatalogueFileName); !cause.empty())
            throw ToolError(package.data->name() + ": " + entryLabel(i, entry.path) + ": " + cause);
    }
}

OpenPackage openPackage(const fs::path& dir)
{
    const std::optional<fs::path> directoryFile = findIgnoringCase(dir, PackageDirectoryName);
    const std::optional<fs::path> dataFile = findIgnoringCase(dir, PackageDataName);
    if (!directoryFile)
        throw ToolError(shown(dir / std::string(PackageDirectoryName)) + ": missing");
    if (!dataFile)
        throw ToolError(shown(dir / std::string(PackageDataName)) + ": missing");

    OpenPackage package;
    const InputFile directory(*directoryFile);
    package.directoryName = directory.name();
    // Only the directory record is read; whatever follows it is not part of it.
    Bytes record(PackageDirectorySize);
    record.resize(directory.readSome(0, record));
    package.data = std::make_unique<InputFile>(*dataFile);
    const InputFile& data = *package.data;
    // Judged as the installer judges it.
    PackageJudgement judged = judgePackage(
        record, data.size(),
        [&](std::uint64_t offset, std::span<std::uint8_t, 2> out) { return data.readSome(offset, out) == out.size(); },
        data.name(), directory.name());
    if (!judged.ok())
        throw ToolError(judged.error);
    package.directory = std::move(judged.directory);
    package.check = std::move(judged.check);
    refuseDamagedCatalogue(package);
    return package;
}

// Passes the contents of entry `index` on block by block, each block checked again as it is read
// (the file may have changed since the check).
void readEntry(const OpenPackage& package, std::size_t index,
               const std::function<void(std::span<const std::uint8_t>)>& out)
{
    const InputFile& data = *package.data;
    std::vector<std::uint8_t> block(PackageBlockMax);
    std::uint64_t offset = package.check.entries[index].firstBlock;
    std::uint64_t total = 0;
    for (std::uint32_t b = 0; b < package.directory.entries[index].blockCount; ++b) {
        std::array<std::uint8_t, PackageBlockHeaderSize> header{};
        data.read(offset, header);
        const std::uint16_t length = packageBlockLength(header);
        if (length > PackageBlockMax)
            throw ToolError(data.name() + ": block length " + std::to_string(length) + " at byte "
                            + std::to_string(offset) + " (the file changed while it was read)");
        data.read(offset + PackageBlockHeaderSize, std::span(block).first(length));
        out(std::span(block).first(length));
        offset += PackageBlockHeaderSize + length;
        total += length;
    }
    if (total != package.check.entries[index].size)
        throw ToolError(data.name() + ": the file changed while it was read");
}

}  // namespace

PackageSummary checkPackageFolder(const fs::path& dir)
{
    const OpenPackage package = openPackage(dir);
    PackageSummary summary{package.directory.entries.size(), package.data->size(), 0};
    if (package.directory.entries.empty() || !isCataloguePath(package.directory.entries.front().path))
        throw ToolError(package.directoryName + ": the first entry is not the catalogue " + utf8(CatalogueTarget)
                        + " (the installer loads its messages from it)");
    Bytes catalogue;
    readEntry(package, 0, [&](std::span<const std::uint8_t> bytes) {
        if (catalogue.size() + bytes.size() > CatalogueFileMax)
            throw ToolError(package.directoryName + ": entry 1 is larger than any catalogue the installer loads");
        catalogue.insert(catalogue.end(), bytes.begin(), bytes.end());
    });
    const std::string name = entryLabel(0, package.directory.entries.front().path);
    const CatalogueLoad load = loadOrRefuse(catalogue, package.data->name() + ": " + name);
    if (const std::vector<CatalogueNumber> missing = missingCatalogueNumbers(load); !missing.empty()) {
        std::string list;
        for (const CatalogueNumber& n : missing)
            list += (list.empty() ? "" : ", ") + std::string(1, n.kind) + " " + std::to_string(n.number);
        throw ToolError(package.data->name() + ": " + name + " lacks texts the setup program shows: " + list);
    }
    summary.catalogueRecords = load.records.size();
    return summary;
}

int packageBuild(const fs::path& manifest, const fs::path& outDir)
{
    const std::vector<ManifestEntry> entries = readManifest(manifest);

    // Every source is opened (and so refused unless it is a regular file) before anything is written.
    std::vector<std::unique_ptr<InputFile>> sources;
    for (const ManifestEntry& entry : entries) {
        sources.push_back(std::make_unique<InputFile>(entry.source));
        // The builder would find this only after the first files are written.
        if (const std::string cause = PackageBuilder([](auto) {}).beginEntry(entry.target, sources.back()->size());
            !cause.empty())
            throw ToolError(shown(manifest) + ":" + std::to_string(entry.line) + ": " + cause);
    }

    // A damaged catalogue would only show when the installed program loads it.
    try {
        (void)loadOrRefuse(readCatalogueBytes(*sources.front()), sources.front()->name());
    } catch (const ToolError& error) {
        throw ToolError(shown(manifest) + ":" + std::to_string(entries.front().line) + ": " + error.what());
    }

    makeFolder(outDir);
    OutputFile data(outDir / std::string(PackageDataName));
    PackageBuilder builder([&](std::span<const std::uint8_t> bytes) { data.write(bytes); });
    std::vector<std::uint8_t> block(PackageBlockMax);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const InputFile& source = *sources[i];
        if (const std::string cause = builder.beginEntry(entries[i].target, source.size()); !cause.empty())
            throw ToolError(shown(manifest) + ":" + std::to_string(entries[i].line) + ": " + cause);
        std::uint64_t offset = 0;
        while (const std::size_t length = builder.nextBlockLength()) {
            source.read(offset, std::span(block).first(length));
            (void)builder.addBlock(std::span(block).first(length));
            offset += length;
        }
    }
    PackageDirectoryBytes directory{};
    if (const std::string cause = builder.finish(directory); !cause.empty())
        throw ToolError(shown(manifest) + ": " + cause);
    data.commit();
    OutputFile directoryFile(outDir / std::string(PackageDirectoryName));
    directoryFile.write(directory);
    directoryFile.commit();
    return 0;
}

int packageList(const fs::path& dir)
{
    const OpenPackage package = openPackage(dir);
    std::cout << package.directory.entries.size() << " entries, " << package.data->size() << " bytes of data\n";
    char line[64];
    for (std::size_t i = 0; i < package.directory.entries.size(); ++i) {
        const PackageEntry& entry = package.directory.entries[i];
        if (entry.path.empty()) {
            std::snprintf(line, sizeof line, "%3zu  (empty path, skipped)", i + 1);
            std::cout << line << '\n';
            continue;
        }
        std::snprintf(line, sizeof line, "%3zu  %5u blocks  %10llu bytes  ", i + 1, unsigned{entry.blockCount},
                      static_cast<unsigned long long>(package.check.entries[i].size));
        std::cout << line << utf8(entry.path) << '\n';
    }
    return 0;
}

int packageExtract(const fs::path& dir, const fs::path& rootDir)
{
    const OpenPackage package = openPackage(dir);
    std::vector<ExtractionEntry> entries;
    std::vector<std::size_t> indexes;  // directory index of each entry written
    for (std::size_t i = 0; i < package.directory.entries.size(); ++i) {
        const PackageEntry& entry = package.directory.entries[i];
        if (entry.path.empty())
            continue;
        entries.push_back({entry.path, entryLabel(i, entry.path)});
        indexes.push_back(i);
    }
    // Everything is checked here, before the first file is written.
    Extraction extraction(rootDir, std::move(entries));
    for (std::size_t e = 0; e < indexes.size(); ++e) {
        extraction.write(e, [&](OutputFile& out) {
            readEntry(package, indexes[e], [&](std::span<const std::uint8_t> bytes) { out.write(bytes); });
        });
    }
    extraction.commit();
    return 0;
}

}  // namespace talvo::medium
