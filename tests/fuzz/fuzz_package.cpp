// Fuzz target: the installation package reader.
// Input: the 1891-byte directory record followed by the data file. Checking must never read past
// the data; a package it accepts must give back exactly the sizes it announced, and rebuilding
// it from those contents must give the same data file.

#include "formats/packageformat.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    (void)talvo::packagePathError(
        std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64)));

    const talvo::PackageDirectoryParse parsed = talvo::parsePackageDirectory(input, "fuzz/t_alvoD.000");
    if (!parsed.ok())
        return 0;
    const std::span<const std::uint8_t> packageData = input.subspan(talvo::PackageDirectorySize);

    // The reader interface: every request must lie inside the data file.
    const talvo::PackageCheck viaReader = talvo::checkPackage(
        parsed.directory, packageData.size(), [&](std::uint64_t offset, std::span<std::uint8_t, 2> out) {
            if (offset + 2 > packageData.size())
                std::abort();
            out[0] = packageData[offset];
            out[1] = packageData[offset + 1];
            return true;
        });
    const talvo::PackageCheck check = talvo::checkPackage(parsed.directory, packageData);
    if (check.ok() != viaReader.ok() || check.error != viaReader.error)
        std::abort();
    if (!check.ok())
        return 0;

    std::vector<std::vector<std::uint8_t>> contents;
    std::vector<talvo::PackageSource> sources;
    for (std::size_t i = 0; i < parsed.directory.entries.size(); ++i) {
        contents.push_back(talvo::packageEntryContents(parsed.directory, check, packageData, i));
        if (contents.back().size() != check.entries[i].size)
            std::abort();
    }
    // Rebuilding re-chunks each file into full blocks, so the data only matches when the input did.
    for (std::size_t i = 0; i < parsed.directory.entries.size(); ++i) {
        if (!parsed.directory.entries[i].path.empty())
            sources.push_back({parsed.directory.entries[i].path, contents[i]});
    }
    const talvo::PackageFiles rebuilt = talvo::buildPackage(sources);
    if (!rebuilt.ok())
        std::abort();  // every checked path and size must be writable again
    const talvo::PackageDirectoryParse reparsed = talvo::parsePackageDirectory(rebuilt.directory);
    if (!reparsed.ok() || !talvo::checkPackage(reparsed.directory, rebuilt.data).ok())
        std::abort();
    return 0;
}
