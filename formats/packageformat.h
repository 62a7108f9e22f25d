// The installation package: directory "t_alvoD.000" and data "t_alvoD.dat".
//
// Directory: one 1891-byte record, a count byte (0..30) and 30 entries of 63 bytes: path length
// (0..60), 60 path bytes in CP1252, block count (u16 little-endian). Entries past the count are
// not read; an entry with an empty path is skipped and owns no blocks.
// Data: the blocks of the entries in directory order, each a u16 little-endian length (0..16384)
// followed by that many bytes of the target file.
//
// Standard library only: the installer, the media tool and the fuzz target share this code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/catalogueformat.h"
#include "formats/pathrule.h"

namespace talvo {

inline constexpr std::string_view PackageDirectoryName = "t_alvoD.000";
inline constexpr std::string_view PackageDataName = "t_alvoD.dat";
inline constexpr std::size_t PackageDirectorySize = 1891;
inline constexpr std::size_t PackageMaxEntries = 30;
inline constexpr std::size_t PackageEntrySize = 63;
inline constexpr std::size_t PackagePathMax = 60;
inline constexpr std::size_t PackageBlockMax = 16384;
inline constexpr std::size_t PackageBlockHeaderSize = 2;

// A file being written gets the name of its target followed by this suffix until it is whole;
// no file of a package or a backup set may end in it.
inline constexpr std::string_view TemporarySuffix = ".neu~";
// A package brings program files only: every entry lies inside this folder, and none inside a
// folder that keeps the user's replaced data files (KeptFolderPrefix and three digits, in the
// data folder PackageDataFolder).
inline constexpr std::string_view PackageProgramFolder = "\\VOVOVAV";
inline constexpr std::string_view PackageDataFolder = "\\VOVOVAV\\KASSE";
inline constexpr std::string_view KeptFolderPrefix = "ALT";
// "ALT" followed by three digits, in either case.
bool isKeptFolderName(std::string_view name);

using PackageDirectoryBytes = std::array<std::uint8_t, PackageDirectorySize>;

// Why a package is refused, as its reader found it: what is wrong, in which file, at which entry
// and block. englishText renders it for the media tool, germanText for the person.
struct PackageFault {
    enum class Kind {
        None,
        DirectoryTooShort,  // `size` bytes
        TooManyEntries,  // `count` entries
        PathTooLong,  // entry `entry` with a path of `count` characters
        UnsafePath,  // `rule` says why
        DataEndsBeforeBlock,  // the data file of `size` bytes ends before block `block` of `blocks`
        HeaderUnreadable,  // the header of `block` at byte `offset` cannot be read
        BlockTooLong,  // `block` at byte `offset` says `count` bytes
        DataEndsInsideBlock,  // `block` of `count` bytes from byte `offset` passes the end (`size`)
        BytesAfterLastBlock,  // `count` bytes follow the last block at byte `offset`
        OutsideProgramFolder,
        InKeptFolder,
        TemporaryName,
        SameFile,  // entry `entry` and entry `other` are one file
        FileWhereFolderNeeded,  // entry `entry` is a file where `other` needs a folder
        FolderWhereFile,  // entry `entry` needs a folder where `other` is a file
    };
    Kind kind = Kind::None;
    std::string file;  // the package file at fault
    std::size_t entry = 0;  // 1-based, 0 when no entry is at fault
    std::string path;  // its target path (CP1252)
    std::size_t other = 0;  // the other entry of a clash (1-based)
    std::string otherPath;
    std::uint32_t block = 0;  // 1-based
    std::uint32_t blocks = 0;  // the entry's block count
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    std::string rule;  // the path rule's cause (English), for UnsafePath
};
// "FILE: cause" in English, as the media tool reports it.
std::string englishText(const PackageFault& fault);
// "Datei FILE des Installationspakets: cause" in German (UTF-8), for the person.
std::string germanText(const PackageFault& fault);

struct PackageEntry {
    std::string path;  // CP1252 program path, at most 60 characters; empty = skipped entry
    std::uint16_t blockCount = 0;
};

struct PackageDirectory {
    std::vector<PackageEntry> entries;  // entries 1..N of the count byte, at most 30
};

struct PackageDirectoryParse {
    PackageDirectory directory;
    PackageFault fault;  // kind None on success
    std::string error;  // englishText(fault), empty on success
    bool ok() const { return error.empty(); }
};

// Reads the directory record from the first 1891 bytes (further bytes are not part of it).
// Errors: fewer than 1891 bytes, count over 30, a path length over 60 in entries 1..N.
[[nodiscard]] PackageDirectoryParse parsePackageDirectory(std::span<const std::uint8_t> bytes,
                                                          std::string_view fileName = PackageDirectoryName);

// The 1891 bytes of a directory: unused bytes zero. Returns an empty string on success,
// otherwise the cause (more than 30 entries, a path over 60 characters); `out` is then unchanged.
[[nodiscard]] std::string serializePackageDirectory(const PackageDirectory& directory, PackageDirectoryBytes& out);

// The rule above for a package entry's target path.
inline std::string packagePathError(std::string_view path)
{
    return programPathError(path);
}

// Reads the two bytes at `offset` of the data file into `out`; false when they cannot be read.
using PackageHeaderReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t, 2> out)>;

struct PackageEntryLayout {
    std::uint64_t firstBlock = 0;  // offset of the entry's first block header in the data file
    std::uint64_t size = 0;  // bytes of the target file
};

struct PackageCheck {
    std::vector<PackageEntryLayout> entries;  // one per directory entry (zero for skipped ones)
    std::uint64_t dataUsed = 0;  // bytes of the data file the blocks occupy
    PackageFault fault;  // kind None on success
    std::string error;  // englishText(fault), empty on success
    bool ok() const { return error.empty(); }
};

// Checks a whole package before anything is written: every non-empty entry path passes
// packagePathError, every block length is at most 16384, the data file holds every block in
// full, and no bytes follow the last block. Only the block headers are read, through `read`.
// Messages name `dataName` or `directoryName`, whichever file is at fault.
[[nodiscard]] PackageCheck checkPackage(const PackageDirectory& directory, std::uint64_t dataSize,
                                        const PackageHeaderReader& read, std::string_view dataName = PackageDataName,
                                        std::string_view directoryName = PackageDirectoryName);
// The same over a data file held in memory.
[[nodiscard]] PackageCheck checkPackage(const PackageDirectory& directory, std::span<const std::uint8_t> data,
                                        std::string_view dataName = PackageDataName,
                                        std::string_view directoryName = PackageDirectoryName);

// A target as the drive sees it: its names without empty ones, each in upper case (CP1252
// letters included) with the five bytes CP1252 leaves undefined all alike (each of them becomes
// U+FFFD in a host name), joined by "\\". Two paths with the same key are one file.
std::string targetKey(std::string_view path);

// Why the entries of a package cannot all be written as files: a target outside the program
// folder or inside a kept folder, two entries that are one file on the drive, an entry that is a
// file where another needs a folder, a target ending in TemporarySuffix. Empty when there is none; `entry` then 0, else
// the 1-based entry at fault.
std::string packageEntryClash(const std::vector<PackageEntry>& entries, std::size_t* entry = nullptr);
// The same as a fault of the directory file `directoryName`; kind None when there is none.
PackageFault packageEntryFault(const std::vector<PackageEntry>& entries,
                               std::string_view directoryName = PackageDirectoryName);

// The message catalogue, the entry the services load after the first one is written.
inline constexpr std::string_view PackageCataloguePath = "\\VOVOVAV\\TDB\\text.txt";
// True when a target is the catalogue (as the drive sees names).
bool isPackageCatalogueTarget(std::string_view path);
// A catalogue entry is judged on its first bytes, at most this many: one record more than a
// catalogue may hold, and one byte more, so that a larger file shows as too large.
inline constexpr std::size_t PackageCatalogueReadLimit = (CatalogueMaxRecords + 1) * CatalogueRecordSize + 1;
// Why the first bytes (at most PackageCatalogueReadLimit) of a catalogue entry do not load as
// the services load a catalogue; empty when they do. An installation keeps the catalogue it has
// rather than take such a one.
std::string packageCatalogueError(std::span<const std::uint8_t> firstBytes, std::string_view name);
// The same as the loader's fault (kind None when they load).
CatalogueFault packageCatalogueFault(std::span<const std::uint8_t> firstBytes, std::string_view name);

struct PackageJudgement {
    PackageDirectory directory;
    PackageCheck check;
    std::size_t faultyEntry = 0;  // 1-based, when one entry is at fault
    PackageFault fault;  // kind None when the package is taken
    std::string error;  // englishText(fault), empty when the package is taken
    bool ok() const { return error.empty(); }
};

// Whether a package is one that this program installs, as far as its directory and block
// headers tell: the directory record parses, the data file passes checkPackage, and
// packageEntryClash finds nothing. A catalogue entry must also pass packageCatalogueError once
// its bytes are read. The installer and the media tool take exactly the packages these accept.
[[nodiscard]] PackageJudgement judgePackage(std::span<const std::uint8_t> directoryRecord, std::uint64_t dataSize,
                                            const PackageHeaderReader& read,
                                            std::string_view dataName = PackageDataName,
                                            std::string_view directoryName = PackageDirectoryName);

// Length field of one block header (two bytes, little-endian).
std::uint16_t packageBlockLength(std::span<const std::uint8_t, 2> header);

// The contents of entry `index` (0-based) of a package that passed checkPackage, from the data
// file in memory.
std::vector<std::uint8_t> packageEntryContents(const PackageDirectory& directory, const PackageCheck& check,
                                               std::span<const std::uint8_t> data, std::size_t index);

struct PackageSource {
    std::string path;  // CP1252 program path
    std::span<const std::uint8_t> contents;
};

struct PackageFiles {
    PackageDirectoryBytes directory{};
    std::vector<std::uint8_t> data;
    std::string error;  // cause, empty on success
    bool ok() const { return error.empty(); }
};

// Builds both files of a package entry by entry, passing the data file on block by block as it
// is made, so that a package of any size is built in bounded memory (buildPackage uses it too).
// Per entry: beginEntry, then addBlock while nextBlockLength() is not 0; finish at the end.
class PackageBuilder {
public:
    using DataSink = std::function<void(std::span<const std::uint8_t>)>;
    explicit PackageBuilder(DataSink data);

    // Starts the next entry, a file of `size` bytes. Returns the cause when it cannot be added
    // (more than 30 entries, a path over 60 characters or unsafe, more than 65535 blocks), and
    // an empty string otherwise.
    [[nodiscard]] std::string beginEntry(std::string_view path, std::uint64_t size);
    // Length of the next block of the current entry; 0 when the entry is complete.
    std::size_t nextBlockLength() const;
    // The next block of the current entry: exactly nextBlockLength() bytes (more are refused by
    // returning false, nothing passed on).
    bool addBlock(std::span<const std::uint8_t> contents);
    // The directory once every entry is complete; returns the cause otherwise.
    [[nodiscard]] std::string finish(PackageDirectoryBytes& out) const;

private:
    DataSink m_data;
    PackageDirectory m_directory;
    std::uint64_t m_remaining = 0;
};

// Builds both files: entries in the given order, each file in blocks of 16384 bytes with a
// shorter last block, an empty file with no block. Deterministic. Errors: more than 30 entries,
// a path that is over 60 characters or unsafe, a file that needs more than 65535 blocks.
[[nodiscard]] PackageFiles buildPackage(std::span<const PackageSource> sources);

}  // namespace talvo
