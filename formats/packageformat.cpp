#include "formats/packageformat.h"

#include "formats/littleendian.h"
#include "formats/shownname.h"
#include "platform/cp1252.h"

#include <algorithm>
#include <limits>

namespace talvo {

namespace {

constexpr std::size_t CountOffset = 0;
constexpr std::size_t FirstEntryOffset = 1;
constexpr std::size_t EntryLengthOffset = 0;
constexpr std::size_t EntryPathOffset = 1;
constexpr std::size_t EntryBlocksOffset = 61;

std::string entryName(std::size_t index, const PackageEntry& entry)
{
    return "entry " + std::to_string(index + 1) + " (" + shownName(entry.path) + ")";
}

}  // namespace

PackageDirectoryParse parsePackageDirectory(std::span<const std::uint8_t> bytes, std::string_view fileName)
{
    PackageDirectoryParse result;
    auto fail = [&](std::string cause) {
        result.directory.entries.clear();
        result.error = std::string(fileName) + ": " + cause;
        return result;
    };
    if (bytes.size() < PackageDirectorySize)
        return fail("directory of " + std::to_string(bytes.size()) + " bytes, " + std::to_string(PackageDirectorySize)
                    + " expected");
    const std::size_t count = bytes[CountOffset];
    if (count > PackageMaxEntries)
        return fail("entry count " + std::to_string(count) + " exceeds " + std::to_string(PackageMaxEntries));

    result.directory.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto entry = bytes.subspan(FirstEntryOffset + i * PackageEntrySize, PackageEntrySize);
        const std::size_t length = entry[EntryLengthOffset];
        if (length > PackagePathMax)
            return fail("entry " + std::to_string(i + 1) + ": path length " + std::to_string(length) + " exceeds "
                        + std::to_string(PackagePathMax));
        PackageEntry parsed;
        parsed.path.assign(reinterpret_cast<const char*>(entry.data() + EntryPathOffset), length);
        parsed.blockCount = le::readU16(entry, EntryBlocksOffset);
        result.directory.entries.push_back(std::move(parsed));
    }
    return result;
}

std::string serializePackageDirectory(const PackageDirectory& directory, PackageDirectoryBytes& out)
{
    if (directory.entries.size() > PackageMaxEntries)
        return std::to_string(directory.entries.size()) + " entries, at most " + std::to_string(PackageMaxEntries)
            + " fit";
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        if (directory.entries[i].path.size() > PackagePathMax)
            return entryName(i, directory.entries[i]) + ": path of " + std::to_string(directory.entries[i].path.size())
                + " characters, at most " + std::to_string(PackagePathMax) + " fit";
    }
    PackageDirectoryBytes bytes{};
    bytes[CountOffset] = static_cast<std::uint8_t>(directory.entries.size());
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const PackageEntry& entry = directory.entries[i];
        const auto slot =
            std::span<std::uint8_t>(bytes).subspan(FirstEntryOffset + i * PackageEntrySize, PackageEntrySize);
        slot[EntryLengthOffset] = static_cast<std::uint8_t>(entry.path.size());
        std::copy(entry.path.begin(), entry.path.end(), slot.begin() + EntryPathOffset);
        le::writeU16(slot, EntryBlocksOffset, entry.blockCount);
    }
    out = bytes;
    return {};
}

std::uint16_t packageBlockLength(std::span<const std::uint8_t, 2> header)
{
    return le::readU16(header, 0);
}

PackageCheck checkPackage(const PackageDirectory& directory, std::uint64_t dataSize, const PackageHeaderReader& read,
                          std::string_view dataName, std::string_view directoryName)
{
    PackageCheck result;
    auto fail = [&](std::string_view file, std::string cause) {
        result.entries.clear();
        result.dataUsed = 0;
        result.error = std::string(file) + ": " + cause;
        return result;
    };
    if (directory.entries.size() > PackageMaxEntries)
        return fail(directoryName,
                    "entry count " + std::to_string(directory.entries.size()) + " exceeds "
                        + std::to_string(PackageMaxEntries));

    std::uint64_t offset = 0;
    result.entries.resize(directory.entries.size());
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const PackageEntry& entry = directory.entries[i];
        if (entry.path.empty())
            continue;  // skipped by the unpacker; its block count is not used
        if (entry.path.size() > PackagePathMax)
            return fail(directoryName,
                        entryName(i, entry) + ": path longer than " + std::to_string(PackagePathMax) + " characters");
        if (std::string cause = packagePathError(entry.path); !cause.empty())
            return fail(directoryName, entryName(i, entry) + ": unsafe target path: " + cause);

        PackageEntryLayout& layout = result.entries[i];
        layout.firstBlock = offset;
        for (std::uint32_t block = 0; block < entry.blockCount; ++block) {
            const std::string where = entryName(i, entry) + ", block " + std::to_string(block + 1) + " of "
                + std::to_string(entry.blockCount);
            if (offset > dataSize || dataSize - offset < PackageBlockHeaderSize)
                return fail(dataName, "the data ends at byte " + std::to_string(dataSize) + " before " + where);
            std::array<std::uint8_t, 2> header{};
            if (!read(offset, header))
                return fail(dataName, "cannot read the header of " + where + " at byte " + std::to_string(offset));
            const std::uint16_t length = packageBlockLength(header);
            if (length > PackageBlockMax)
                return fail(dataName,
                            where + " at byte " + std::to_string(offset) + ": block length " + std::to_string(length)
                                + " exceeds " + std::to_string(PackageBlockMax));
            offset += PackageBlockHeaderSize;
            if (dataSize - offset < length)
                return fail(dataName,
                            "the data ends at byte " + std::to_string(dataSize) + " inside " + where + " ("
                                + std::to_string(length) + " bytes from byte " + std::to_string(offset) + ")");
            offset += length;
            layout.size += length;
        }
    }
    if (offset != dataSize)
        return fail(dataName,
                    std::to_string(dataSize - offset) + " bytes follow the last block (at byte "
                        + std::to_string(offset) + ")");
    result.dataUsed = offset;
    return result;
}

PackageCheck checkPackage(const PackageDirectory& directory, std::span<const std::uint8_t> data,
                          std::string_view dataName, std::string_view directoryName)
{
    return checkPackage(
        directory, data.size(),
        [data](std::uint64_t offset, std::span<std::uint8_t, 2> out) {
            if (offset > data.size() || data.size() - offset < 2)
                return false;
            out[0] = data[offset];
            out[1] = data[offset + 1];
            return true;
        },
        dataName, directoryName);
}

std::string targetKey(std::string_view path)
{
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start) {
            std::string name = upperCp1252(path.substr(start, end - start));
            for (char& c : name) {
                const auto b = static_cast<unsigned char>(c);
                if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)
                    c = '\x81';
            }
            key += "\\" + name;
        }
        start = end + 1;
    }
    return key;
}

bool isKeptFolderName(std::string_view name)
{
    const std::string upper = upperCp1252(name);
    if (upper.size() != KeptFolderPrefix.size() + 3 || !upper.starts_with(KeptFolderPrefix))
        return false;
    return std::all_of(upper.begin() + static_cast<std::ptrdiff_t>(KeptFolderPrefix.size()), upper.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// Why an entry's target (its key) is no place for a package file: outside the program folder,
// the program folder itself, or inside a kept folder. Empty when the place is right.
std::string misplacedTarget(const std::string& key)
{
    const std::string program = targetKey(PackageProgramFolder) + "\\";
    if (!key.starts_with(program) || key.size() == program.size())
        return "lies outside the program folder " + std::string(PackageProgramFolder);
    const std::string data = targetKey(PackageDataFolder) + "\\";
    if (!key.starts_with(data))
        return {};
    for (std::size_t start = data.size(), end; start < key.size(); start = end + 1) {
        end = std::min(key.find('\\', start), key.size());
        if (end < key.size() && isKeptFolderName(std::string_view(key).substr(start, end - start)))
            return "lies in a folder that keeps replaced data files";
    }
    return {};
}

}  // namespace

std::string packageEntryClash(const std::vector<PackageEntry>& entries, std::size_t* faulty)
{
    const std::string suffix = upperCp1252(TemporarySuffix);
    std::vector<std::string> keys(entries.size());
    const auto fail = [&](std::size_t i, std::string cause) {
        if (faulty)
            *faulty = i + 1;
        return entryName(i, entries[i]) + " " + cause;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].path.empty())
            continue;
        keys[i] = targetKey(entries[i].path);
        const std::string& key = keys[i];
        if (std::string misplaced = misplacedTarget(key); !misplaced.empty())
            return fail(i, misplaced);
        if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
            return fail(i, "ends in " + std::string(TemporarySuffix) + ", the name of a file still being written");
        for (std::size_t k = 0; k < i; ++k) {
            const std::string& other = keys[k];
            if (other.empty())
                continue;
            if (other == key)
                return fail(i,
                            "and " + entryName(k, entries[k])
                                + " are one file on the drive (letter case and bytes without a character do not "
                                  "count)");
            const auto inside = [](const std::string& folder, const std::string& file) {
                return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0
                    && file[folder.size()] == '\\';
            };
            if (inside(key, other))
                return fail(i, "is a file where " + entryName(k, entries[k]) + " needs a folder");
            if (inside(other, key))
                return fail(i, "needs a folder where " + entryName(k, entries[k]) + " is a file");
        }
    }
    if (faulty)
        *faulty = 0;
    return {};
}

bool isPackageCatalogueTarget(std::string_view path)
{
    return targetKey(path) == targetKey(PackageCataloguePath);
}

std::string packageCatalogueError(std::span<const std::uint8_t> firstBytes, std::string_view name)
{
    return loadCatalogue(firstBytes.first(std::min(firstBytes.size(), PackageCatalogueReadLimit)), name).error;
}

PackageJudgement judgePackage(std::span<const std::uint8_t> directoryRecord, std::uint64_t dataSize,
                              const PackageHeaderReader& read, std::string_view dataName,
                              std::string_view directoryName)
{
    PackageJudgement judgement;
    PackageDirectoryParse parsed = parsePackageDirectory(directoryRecord, directoryName);
    if (!parsed.ok()) {
        judgement.error = parsed.error;
        return judgement;
    }
    judgement.directory = std::move(parsed.directory);
    judgement.check = checkPackage(judgement.directory, dataSize, read, dataName, directoryName);
    if (!judgement.check.ok()) {
        judgement.error = judgement.check.error;
        return judgement;
    }
    if (std::string cause = packageEntryClash(judgement.directory.entries, &judgement.faultyEntry); !cause.empty())
        judgement.error = std::string(directoryName) + ": " + cause;
    return judgement;
}

std::vector<std::uint8_t> packageEntryContents(const PackageDirectory& directory, const PackageCheck& check,
                                               std::span<const std::uint8_t> data, std::size_t index)
{
    std::vector<std::uint8_t> contents;
    if (!check.ok() || index >= directory.entries.size() || index >= check.entries.size()
        || directory.entries[index].path.empty())
        return contents;
    std::uint64_t offset = check.entries[index].firstBlock;
    for (std::uint32_t block = 0; block < directory.entries[index].blockCount; ++block) {
        // Bounds hold for a checked package; tested again so that a mismatched pair reads nothing wrong.
        if (offset > data.size() || data.size() - offset < PackageBlockHeaderSize)
            return {};
        const std::uint16_t length = le::readU16(data, offset);
        offset += PackageBlockHeaderSize;
        if (length > PackageBlockMax || data.size() - offset < length)
            return {};
        contents.insert(contents.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                        data.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
    }
    return contents;
}

PackageBuilder::PackageBuilder(DataSink data) : m_data(std::move(data))
{
}

std::string PackageBuilder::beginEntry(std::string_view path, std::uint64_t size)
{
    const std::string name = "entry " + std::to_string(m_directory.entries.size() + 1) + " (" + std::string(path) + ")";
    if (m_remaining != 0)
        return name + ": the entry before it lacks " + std::to_string(m_remaining) + " bytes";
    if (m_directory.entries.size() >= PackageMaxEntries)
        return std::to_string(m_directory.entries.size() + 1) + " entries, at most " + std::to_string(PackageMaxEntries)
            + " fit";
    if (path.size() > PackagePathMax)
        return name + ": path of " + std::to_string(path.size()) + " characters, at most "
            + std::to_string(PackagePathMax) + " fit";
    if (std::string cause = packagePathError(path); !cause.empty())
        return name + ": unsafe target path: " + cause;
    const std::uint64_t blocks = (size + PackageBlockMax - 1) / PackageBlockMax;
    if (blocks > std::numeric_limits<std::uint16_t>::max())
        return name + ": " + std::to_string(size) + " bytes need " + std::to_string(blocks)
            + " blocks, at most 65535 fit";
    m_directory.entries.push_back({std::string(path), static_cast<std::uint16_t>(blocks)});
    m_remaining = size;
    return {};
}

std::size_t PackageBuilder::nextBlockLength() const
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, PackageBlockMax));
}

bool PackageBuilder::addBlock(std::span<const std::uint8_t> contents)
{
    if (contents.empty() || contents.size() != nextBlockLength())
        return false;
    std::array<std::uint8_t, PackageBlockHeaderSize> header{};
    le::writeU16(header, 0, static_cast<std::uint16_t>(contents.size()));
    m_data(header);
    m_data(contents);
    m_remaining -= contents.size();
    return true;
}

std::string PackageBuilder::finish(PackageDirectoryBytes& out) const
{
    if (m_remaining != 0)
        return "entry " + std::to_string(m_directory.entries.size()) + " lacks " + std::to_string(m_remaining)
            + " bytes";
    return serializePackageDirectory(m_directory, out);
}

PackageFiles buildPackage(std::span<const PackageSource> sources)
{
    PackageFiles files;
    auto fail = [&](std::string cause) {
        files.directory = {};
        files.data.clear();
        files.error = std::move(cause);
        return files;
    };
    if (sources.size() > PackageMaxEntries)
        return fail(std::to_string(sources.size()) + " entries, at most " + std::to_string(PackageMaxEntries) + " fit");

    PackageBuilder builder(
        [&](std::span<const std::uint8_t> bytes) { files.data.insert(files.data.end(), bytes.begin(), bytes.end()); });
    for (const PackageSource& source : sources) {
        if (std::string cause = builder.beginEntry(source.path, source.contents.size()); !cause.empty())
            return fail(cause);
        for (std::size_t done = 0; builder.nextBlockLength() != 0;) {
            const std::size_t length = builder.nextBlockLength();
            (void)builder.addBlock(source.contents.subspan(done, length));
            done += length;
        }
    }
    if (std::string cause = builder.finish(files.directory); !cause.empty())
        return fail(cause);
    return files;
}

}  // namespace talvo
