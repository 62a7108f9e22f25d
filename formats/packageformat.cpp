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

std::string entryName(const PackageFault& fault)
{
    return "entry " + std::to_string(fault.entry) + " (" + shownName(fault.path) + ")";
}

std::string otherName(const PackageFault& fault)
{
    return "entry " + std::to_string(fault.other) + " (" + shownName(fault.otherPath) + ")";
}

PackageFault faultOf(PackageFault::Kind kind, std::size_t entry = 0, std::string path = {})
{
    PackageFault fault;
    fault.kind = kind;
    fault.entry = entry;
    fault.path = std::move(path);
    return fault;
}

PackageFault counted(PackageFault fault, std::uint64_t count)
{
    fault.count = count;
    return fault;
}

std::string eintrag(std::size_t number, const std::string& path)
{
    return "Eintrag " + std::to_string(number) + " (" + shownName(path) + ")";
}

// "seinem Block 2 von 3", or "seinem letzten Block" for the last one.
std::string seinBlock(const PackageFault& fault)
{
    if (fault.block == fault.blocks)
        return fault.blocks == 1 ? "seinem einzigen Block" : "seinem letzten Block";
    return "seinem Block " + std::to_string(fault.block) + " von " + std::to_string(fault.blocks);
}

}  // namespace

std::string englishText(const PackageFault& fault)
{
    using Kind = PackageFault::Kind;
    const std::string n = std::to_string(fault.count);
    const std::string where = fault.kind == Kind::None
        ? std::string()
        : entryName(fault) + ", block " + std::to_string(fault.block) + " of " + std::to_string(fault.blocks);
    std::string cause;
    switch (fault.kind) {
    case Kind::None:
        return {};
    case Kind::DirectoryTooShort:
        cause = "directory of " + std::to_string(fault.size) + " bytes, " + std::to_string(PackageDirectorySize)
            + " expected";
        break;
    case Kind::TooManyEntries:
        cause = "entry count " + n + " exceeds " + std::to_string(PackageMaxEntries);
        break;
    case Kind::PathTooLong:
        cause = fault.path.empty()
            ? "entry " + std::to_string(fault.entry) + ": path length " + n + " exceeds "
                + std::to_string(PackagePathMax)
            : entryName(fault) + ": path longer than " + std::to_string(PackagePathMax) + " characters";
        break;
    case Kind::UnsafePath:
        cause = entryName(fault) + ": unsafe target path: " + fault.rule;
        break;
    case Kind::DataEndsBeforeBlock:
        cause = "the data ends at byte " + std::to_string(fault.size) + " before " + where;
        break;
    case Kind::HeaderUnreadable:
        cause = "cannot read the header of " + where + " at byte " + std::to_string(fault.offset);
        break;
    case Kind::BlockTooLong:
        cause = where + " at byte " + std::to_string(fault.offset) + ": block length " + n + " exceeds "
            + std::to_string(PackageBlockMax);
        break;
    case Kind::DataEndsInsideBlock:
        cause = "the data ends at byte " + std::to_string(fault.size) + " inside " + where + " (" + n
            + " bytes from byte " + std::to_string(fault.offset) + ")";
        break;
    case Kind::BytesAfterLastBlock:
        cause = n + " bytes follow the last block (at byte " + std::to_string(fault.offset) + ")";
        break;
    case Kind::OutsideProgramFolder:
        cause = entryName(fault) + " lies outside the program folder " + std::string(PackageProgramFolder);
        break;
    case Kind::InKeptFolder:
        cause = entryName(fault) + " lies in a folder that keeps replaced data files";
        break;
    case Kind::TemporaryName:
        cause =
            entryName(fault) + " ends in " + std::string(TemporarySuffix) + ", the name of a file still being written";
        break;
    case Kind::SameFile:
        cause = entryName(fault) + " and " + otherName(fault)
            + " are one file on the drive (letter case and bytes without a character do not count)";
        break;
    case Kind::FileWhereFolderNeeded:
        cause = entryName(fault) + " is a file where " + otherName(fault) + " needs a folder";
        break;
    case Kind::FolderWhereFile:
        cause = entryName(fault) + " needs a folder where " + otherName(fault) + " is a file";
        break;
    }
    return fault.file + ": " + cause;
}

std::string germanText(const PackageFault& fault)
{
    using Kind = PackageFault::Kind;
    const std::string n = std::to_string(fault.count);
    const std::string entry = eintrag(fault.entry, fault.path);
    std::string cause;
    switch (fault.kind) {
    case Kind::None:
        return {};
    case Kind::DirectoryTooShort:
        cause = "das Verzeichnis ist nur " + std::to_string(fault.size) + " Bytes lang, nötig sind "
            + std::to_string(PackageDirectorySize);
        break;
    case Kind::TooManyEntries:
        cause = "es nennt " + n + " Einträge, höchstens " + std::to_string(PackageMaxEntries) + " sind möglich";
        break;
    case Kind::PathTooLong:
        cause = "Eintrag " + std::to_string(fault.entry) + ": sein Pfad ist " + n + " Zeichen lang, höchstens "
            + std::to_string(PackagePathMax) + " sind möglich";
        break;
    case Kind::UnsafePath:
        cause = entry + " hat einen Zielpfad, den das Setup nicht schreiben darf";
        break;
    case Kind::DataEndsBeforeBlock:
    case Kind::DataEndsInsideBlock:
        cause =
            entry + (fault.kind == Kind::DataEndsBeforeBlock ? " endet vor " : " endet mitten in ") + seinBlock(fault);
        break;
    case Kind::HeaderUnreadable:
        cause = "der Kopf von Block " + std::to_string(fault.block) + " des Eintrags " + std::to_string(fault.entry)
            + " (" + shownName(fault.path) + ") kann nicht gelesen werden";
        break;
    case Kind::BlockTooLong:
        cause = entry + ": die Länge in " + seinBlock(fault) + " ist " + n + " Bytes, höchstens "
            + std::to_string(PackageBlockMax) + " sind möglich";
        break;
    case Kind::BytesAfterLastBlock:
        cause = "nach dem letzten Block folgen noch " + n + " Bytes";
        break;
    case Kind::OutsideProgramFolder:
        cause = entry + " liegt außerhalb des Programmordners " + std::string(PackageProgramFolder);
        break;
    case Kind::InKeptFolder:
        cause = entry + " liegt in einem Ordner, der ersetzte Datendateien aufbewahrt";
        break;
    case Kind::TemporaryName:
        cause =
            entry + " endet auf " + std::string(TemporarySuffix) + ", dem Namen einer Datei, die noch geschrieben wird";
        break;
    case Kind::SameFile:
        cause = entry + " und " + eintrag(fault.other, fault.otherPath) + " sind auf dem Laufwerk eine Datei";
        break;
    case Kind::FileWhereFolderNeeded:
        cause = entry + " ist eine Datei, wo " + eintrag(fault.other, fault.otherPath) + " einen Ordner braucht";
        break;
    case Kind::FolderWhereFile:
        cause = entry + " braucht einen Ordner, wo " + eintrag(fault.other, fault.otherPath) + " eine Datei ist";
        break;
    }
    return "Datei " + fault.file + " des Installationspakets: " + cause;
}

PackageDirectoryParse parsePackageDirectory(std::span<const std::uint8_t> bytes, std::string_view fileName)
{
    PackageDirectoryParse result;
    auto fail = [&](PackageFault fault) {
        result.directory.entries.clear();
        fault.file = std::string(fileName);
        result.error = englishText(fault);
        result.fault = std::move(fault);
        return result;
    };
    using Kind = PackageFault::Kind;
    if (bytes.size() < PackageDirectorySize) {
        PackageFault fault = faultOf(Kind::DirectoryTooShort);
        fault.size = bytes.size();
        return fail(fault);
    }
    const std::size_t count = bytes[CountOffset];
    if (count > PackageMaxEntries)
        return fail(counted(faultOf(Kind::TooManyEntries), count));

    result.directory.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto entry = bytes.subspan(FirstEntryOffset + i * PackageEntrySize, PackageEntrySize);
        const std::size_t length = entry[EntryLengthOffset];
        if (length > PackagePathMax)
            return fail(counted(faultOf(Kind::PathTooLong, i + 1), length));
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
    auto fail = [&](std::string_view file, PackageFault fault) {
        result.entries.clear();
        result.dataUsed = 0;
        fault.file = std::string(file);
        result.error = englishText(fault);
        result.fault = std::move(fault);
        return result;
    };
    using Kind = PackageFault::Kind;
    if (directory.entries.size() > PackageMaxEntries)
        return fail(directoryName, counted(faultOf(Kind::TooManyEntries), directory.entries.size()));

    std::uint64_t offset = 0;
    result.entries.resize(directory.entries.size());
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const PackageEntry& entry = directory.entries[i];
        if (entry.path.empty())
            continue;  // skipped by the unpacker; its block count is not used
        PackageFault here = faultOf(Kind::None, i + 1, entry.path);
        here.blocks = entry.blockCount;
        if (entry.path.size() > PackagePathMax)
            return fail(directoryName, counted(faultOf(Kind::PathTooLong, i + 1, entry.path), entry.path.size()));
        if (std::string cause = packagePathError(entry.path); !cause.empty()) {
            PackageFault fault = faultOf(Kind::UnsafePath, i + 1, entry.path);
            fault.rule = std::move(cause);
            return fail(directoryName, fault);
        }

        PackageEntryLayout& layout = result.entries[i];
        layout.firstBlock = offset;
        for (std::uint32_t block = 0; block < entry.blockCount; ++block) {
            PackageFault fault = here;
            fault.block = block + 1;
            fault.offset = offset;
            fault.size = dataSize;
            if (offset > dataSize || dataSize - offset < PackageBlockHeaderSize) {
                fault.kind = Kind::DataEndsBeforeBlock;
                return fail(dataName, fault);
            }
            std::array<std::uint8_t, 2> header{};
            if (!read(offset, header)) {
                fault.kind = Kind::HeaderUnreadable;
                return fail(dataName, fault);
            }
            const std::uint16_t length = packageBlockLength(header);
            fault.count = length;
            if (length > PackageBlockMax) {
                fault.kind = Kind::BlockTooLong;
                return fail(dataName, fault);
            }
            offset += PackageBlockHeaderSize;
            if (dataSize - offset < length) {
                fault.kind = Kind::DataEndsInsideBlock;
                fault.offset = offset;
                return fail(dataName, fault);
            }
            offset += length;
            layout.size += length;
        }
    }
    if (offset != dataSize) {
        PackageFault fault = counted(faultOf(Kind::BytesAfterLastBlock), dataSize - offset);
        fault.offset = offset;
        return fail(dataName, fault);
    }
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
// the program folder itself, or inside a kept folder. None when the place is right.
PackageFault::Kind misplacedTarget(const std::string& key)
{
    const std::string program = targetKey(PackageProgramFolder) + "\\";
    if (!key.starts_with(program) || key.size() == program.size())
        return PackageFault::Kind::OutsideProgramFolder;
    const std::string data = targetKey(PackageDataFolder) + "\\";
    if (!key.starts_with(data))
        return PackageFault::Kind::None;
    for (std::size_t start = data.size(), end; start < key.size(); start = end + 1) {
        end = std::min(key.find('\\', start), key.size());
        if (end < key.size() && isKeptFolderName(std::string_view(key).substr(start, end - start)))
            return PackageFault::Kind::InKeptFolder;
    }
    return PackageFault::Kind::None;
}

}  // namespace

PackageFault packageEntryFault(const std::vector<PackageEntry>& entries, std::string_view directoryName)
{
    using Kind = PackageFault::Kind;
    const std::string suffix = upperCp1252(TemporarySuffix);
    std::vector<std::string> keys(entries.size());
    const auto fault = [&](std::size_t i, Kind kind, std::size_t other = 0) {
        PackageFault found = faultOf(kind, i + 1, entries[i].path);
        found.file = std::string(directoryName);
        if (kind == Kind::SameFile || kind == Kind::FileWhereFolderNeeded || kind == Kind::FolderWhereFile) {
            found.other = other + 1;
            found.otherPath = entries[other].path;
        }
        return found;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].path.empty())
            continue;
        keys[i] = targetKey(entries[i].path);
        const std::string& key = keys[i];
        if (const Kind misplaced = misplacedTarget(key); misplaced != Kind::None)
            return fault(i, misplaced);
        if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
            return fault(i, Kind::TemporaryName);
        for (std::size_t k = 0; k < i; ++k) {
            const std::string& other = keys[k];
            if (other.empty())
                continue;
            if (other == key)
                return fault(i, Kind::SameFile, k);
            const auto inside = [](const std::string& folder, const std::string& file) {
                return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0
                    && file[folder.size()] == '\\';
            };
            if (inside(key, other))
                return fault(i, Kind::FileWhereFolderNeeded, k);
            if (inside(other, key))
                return fault(i, Kind::FolderWhereFile, k);
        }
    }
    return {};
}

std::string packageEntryClash(const std::vector<PackageEntry>& entries, std::size_t* faulty)
{
    PackageFault fault = packageEntryFault(entries);
    if (faulty)
        *faulty = fault.entry;
    if (fault.kind == PackageFault::Kind::None)
        return {};
    // The clash alone, without the file it is found in.
    fault.file.clear();
    return englishText(fault).substr(2);
}

bool isPackageCatalogueTarget(std::string_view path)
{
    return targetKey(path) == targetKey(PackageCataloguePath);
}

std::string packageCatalogueError(std::span<const std::uint8_t> firstBytes, std::string_view name)
{
    return englishText(packageCatalogueFault(firstBytes, name));
}

CatalogueFault packageCatalogueFault(std::span<const std::uint8_t> firstBytes, std::string_view name)
{
    return loadCatalogue(firstBytes.first(std::min(firstBytes.size(), PackageCatalogueReadLimit)), name).fault;
}

PackageJudgement judgePackage(std::span<const std::uint8_t> directoryRecord, std::uint64_t dataSize,
                              const PackageHeaderReader& read, std::string_view dataName,
                              std::string_view directoryName)
{
    PackageJudgement judgement;
    PackageDirectoryParse parsed = parsePackageDirectory(directoryRecord, directoryName);
    if (!parsed.ok()) {
        judgement.fault = parsed.fault;
        judgement.error = parsed.error;
        return judgement;
    }
    judgement.directory = std::move(parsed.directory);
    judgement.check = checkPackage(judgement.directory, dataSize, read, dataName, directoryName);
    if (!judgement.check.ok()) {
        judgement.fault = judgement.check.fault;
        judgement.error = judgement.check.error;
        return judgement;
    }
    judgement.fault = packageEntryFault(judgement.directory.entries, directoryName);
    judgement.faultyEntry = judgement.fault.entry;
    judgement.error = englishText(judgement.fault);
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
