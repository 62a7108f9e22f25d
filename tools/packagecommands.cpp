// package build | list | extract
//
// Manifest (UTF-8), one entry a line: the target program path, a tab, the source file relative to
// the manifest's folder. Blank lines and lines whose first non-blank character is "#" are ignored.

#include "formats/packageformat.h"
#include "platform/cp1252.h"
#include "formats/catalogueformat.h"
#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"

#include <cstdio>
#include <iostream>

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

std::vector<ManifestEntry> readManifest(const fs::path& manifest)
{
    const std::vector<std::string> lines = textLines(readWholeFile(manifest));
    const std::string name = shown(manifest);
    const fs::path base = manifest.parent_path();
    std::vector<ManifestEntry> entries;
    std::vector<std::string> errors;

    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        const std::string where = name + ":" + std::to_string(index + 1) + ": ";
        const std::size_t firstText = line.find_first_not_of(" \t");
        if (firstText == std::string::npos || line[firstText] == '#')
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size()) {
            errors.push_back(where + "expected TARGET-PATH, a tab, SOURCE-FILE");
            continue;
        }
        bool ok = true;
        const std::string target = toCp1252(line.substr(0, tab), &ok);
        if (!ok) {
            errors.push_back(where + "the target path holds a character that CP1252 cannot represent");
            continue;
        }
        if (target.size() > PackagePathMax) {
            errors.push_back(where + "target path of " + std::to_string(target.size()) + " characters, at most "
                             + std::to_string(PackagePathMax));
            continue;
        }
        if (const std::string cause = packagePathError(target); !cause.empty()) {
            errors.push_back(where + "unsafe target path: " + cause);
            continue;
        }
        bool duplicate = false;
        for (const ManifestEntry& earlier : entries) {
            if (equalsIgnoreCaseCp1252(withBackslashes(earlier.target), withBackslashes(target))) {
                errors.push_back(where + "target path given already in line " + std::to_string(earlier.line));
                duplicate = true;
                break;
            }
        }
        if (duplicate)
            continue;
        entries.push_back({target, base / fs::path(line.substr(tab + 1)), index + 1});
    }

    if (entries.size() > PackageMaxEntries)
        errors.push_back(name + ":" + std::to_string(entries[PackageMaxEntries].line) + ": "
                         + std::to_string(entries.size()) + " entries, a package holds at most "
                         + std::to_string(PackageMaxEntries));
    if (entries.empty())
        errors.push_back(name + ":" + std::to_string(lines.size()) + ": no entries; the first must be the catalogue "
                         + std::string(CatalogueTarget));
    else if (!isCataloguePath(entries.front().target))
        errors.push_back(name + ":" + std::to_string(entries.front().line) + ": the first entry must be the catalogue "
                         + std::string(CatalogueTarget) + ", not " + utf8(entries.front().target));
    throwIfAny(errors);
    return entries;
}

struct LoadedPackage {
    PackageDirectory directory;
    PackageCheck check;
    Bytes data;
};

LoadedPackage loadPackage(const fs::path& dir)
{
    const std::optional<fs::path> directoryFile = findIgnoringCase(dir, PackageDirectoryName);
    const std::optional<fs::path> dataFile = findIgnoringCase(dir, PackageDataName);
    if (!directoryFile)
        throw ToolError(shown(dir / std::string(PackageDirectoryName)) + ": missing");
    if (!dataFile)
        throw ToolError(shown(dir / std::string(PackageDataName)) + ": missing");

    LoadedPackage package;
    const Bytes directoryBytes = readWholeFile(*directoryFile);
    const PackageDirectoryParse parsed = parsePackageDirectory(directoryBytes, shown(*directoryFile));
    if (!parsed.ok())
        throw ToolError(parsed.error);
    package.directory = parsed.directory;
    package.data = readWholeFile(*dataFile);
    package.check = checkPackage(package.directory, package.data, shown(*dataFile), shown(*directoryFile));
    if (!package.check.ok())
        throw ToolError(package.check.error);
    return package;
}

}  // namespace

int packageBuild(const fs::path& manifest, const fs::path& outDir)
{
    const std::vector<ManifestEntry> entries = readManifest(manifest);
    std::vector<Bytes> contents;
    contents.reserve(entries.size());
    for (const ManifestEntry& entry : entries)
        contents.push_back(readWholeFile(entry.source));

    // A damaged catalogue would only show when the installed program loads it.
    const CatalogueParse catalogue = parseCatalogue(contents.front(), shown(entries.front().source));
    if (!catalogue.ok())
        throw ToolError(shown(manifest) + ":" + std::to_string(entries.front().line) + ": " + catalogue.error);

    std::vector<PackageSource> sources;
    for (std::size_t i = 0; i < entries.size(); ++i)
        sources.push_back({entries[i].target, contents[i]});
    const PackageFiles files = buildPackage(sources);
    if (!files.ok())
        throw ToolError(shown(manifest) + ": " + files.error);

    makeFolder(outDir);
    writeWholeFile(outDir / std::string(PackageDirectoryName), Bytes(files.directory.begin(), files.directory.end()));
    writeWholeFile(outDir / std::string(PackageDataName), files.data);
    return 0;
}

int packageList(const fs::path& dir)
{
    const LoadedPackage package = loadPackage(dir);
    std::cout << package.directory.entries.size() << " entries, " << package.data.size() << " bytes of data\n";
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
    // Everything is checked by loadPackage before the first file is written.
    const LoadedPackage package = loadPackage(dir);
    makeFolder(rootDir);
    for (std::size_t i = 0; i < package.directory.entries.size(); ++i) {
        const PackageEntry& entry = package.directory.entries[i];
        if (entry.path.empty())
            continue;
        writeWholeFile(hostPathBelow(rootDir, entry.path),
                       packageEntryContents(package.directory, package.check, package.data, i));
    }
    return 0;
}

}  // namespace talvo::medium
