// Backup sets: the directory file "KASnnnnn.W01", the volume "KASnnnnn.001" and the counter
// record of "ss.dat".
//
// Directory (2408 bytes, little-endian): file count (0..50), stamp (u32), reserved byte, progress
// divisor (u16), then 50 entries of 48 bytes: reserved byte, path (length byte + 40 characters,
// CP1252), reserved byte, first-record-abridged flag, record size (u16), block count (u16).
// Volume: 4096-byte blocks, the blocks of entry 1 first. A block holds a big-endian record count
// and that many stored records, each a big-endian length L followed by the first L bytes of the
// record; the rest of the block is zero.
//
// Standard library only: the installer, the media tool and the fuzz target share this code.
#pragma once

#include "formats/masterrecord.h"
#include "formats/packageformat.h"
#include "platform/pstring.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

// Set file names: this prefix, the set number with at least five digits, the extension.
inline const PString<3> BackupFilePrefix{"KAS"};
// Every block of a volume; must not exceed the restore's 64512-byte buffers.
inline constexpr std::uint16_t BackupBlockSize = 4096;

// The data files a set of this system holds, in set order.
struct DataFileEntry {
    std::string_view name;  // file name inside DataFolder; empty = unused row
    std::uint16_t recordSize;
    std::uint8_t firstRecordAbridged;  // 1: the first record is stored with its first 14 bytes
};
inline constexpr std::size_t DataFileTableRows = 50;
inline constexpr std::array<DataFileEntry, DataFileTableRows> DataFileTable = {{
    {"STAMM.DAT", 2243, 0},
    {"KASSEDAT.DAT", 81, 1},
    {"KASSEDAT.IX1", 345, 1},
    {"PP.DAT", 1198, 0},
    {"ERRTEXT.DAT", 266, 0},
}};

inline constexpr std::size_t BackupDirectorySize = 2408;
inline constexpr std::size_t BackupMaxFiles = 50;
inline constexpr std::size_t BackupEntrySize = 48;
inline constexpr std::size_t BackupPathMax = 40;
inline constexpr std::size_t BackupAbridgedLength = 14;
// Largest record size that the layout rule can place in a block (block size minus count and
// length); a directory naming a larger one describes no set that was ever laid out, and is
// refused by every reader alike.
inline constexpr std::size_t BackupMaxRecordSize = std::size_t{BackupBlockSize} - 5;
// Size of the restore's block and record buffers, the bound of a loose block's decoding.
inline constexpr std::size_t BackupMaxReadRecordSize = 64512;
inline constexpr std::size_t BackupCounterRecordSize = 24;
inline constexpr std::string_view BackupDirectoryExtension = ".W01";
inline constexpr std::string_view BackupVolumeExtension = ".001";

using BackupDirectoryBytes = std::array<std::uint8_t, BackupDirectorySize>;

// ---- Set names -----------------------------------------------------------------------------

// BackupFilePrefix + the number with at least five digits: 0 -> "KAS00000", 42 -> "KAS00042".
std::string backupSetName(std::uint32_t number);
// The number of a set name such as "KAS00042" (prefix in either case, at least five digits,
// nothing else); nullopt for any other name or a number above 4294967295.
std::optional<std::uint32_t> parseBackupSetName(std::string_view name);

// A name found in a backup folder, read as the inventory lists sets: the prefix (ASCII letters
// in either case), characters 4 to 8 the set number (digits only, at most 65535), at least ten
// characters; the tenth, upper-cased, tells the kind ('W' a directory file, 'S' a name that
// should not be there, anything else a volume). Nothing is said about characters 9 and 11 on.
struct BackupFileName {
    std::uint16_t number = 0;
    char kind = 0;
};
std::optional<BackupFileName> parseBackupFileName(std::string_view name);

// ---- Why a set is refused ------------------------------------------------------------------

// What a reader found wrong with a set, with the file, entry, block and numbers it concerns, so
// that each reader says it in its own language: the media tool in English, the installer in
// German to the person. Every refusal of the readers below carries one.
enum class BackupFault {
    DirectoryTooShort,  // value: bytes there
    TooManyFiles,  // value: the file count
    PathTooLong,  // entry; value: the path length
    UnsafePath,  // entry; text: why the path is refused
    RecordSizeOutOfRange,  // entry; value: the record size
    VolumeEndsEarly,  // entry, block; value: the volume's size, at: the bytes the directory announces
    BlockUnreadable,  // entry, block; at: the block's byte in the volume
    BlockTooLarge,  // entry, block; value: the bytes given
    NoRecordCount,  // entry, block; value: the bytes there
    CountRunsPast,  // entry, block; value: the record count, record: the first that finds no room, at
    LengthRunsPast,  // entry, block; value: the stored length, record of count, at
    EmptyBlock,  // entry, block
    BytesAfterLastBlock,  // value: the bytes that follow, at: where the last block ended
    NotADataFile,  // entry
    OneFileTwice,  // entry and otherEntry
    MasterRecordSize,  // entry; value: the record size
    NoMasterFile,
    NoMasterRecord,  // entry
    DataVersionRefused,  // entry; text: the version read
};

struct BackupProblem {
    BackupFault fault = BackupFault::DirectoryTooShort;
    std::string file;  // the set's file it was found in: its directory or its volume
    std::optional<std::size_t> entry;  // 0-based directory entry concerned
    std::string entryPath;  // its stored path (CP1252)
    std::optional<std::size_t> otherEntry;  // OneFileTwice: the entry it meets
    std::string otherPath;
    std::uint32_t block = 0;  // 1-based block of the entry
    std::uint32_t blocks = 0;  // the entry's block count
    bool shortBlock = false;  // the block is the volume's short last one
    std::uint64_t value = 0;
    std::uint64_t count = 0;
    std::uint64_t record = 0;  // 1-based
    std::uint64_t at = 0;  // a byte position
    std::string text;

    // "FILE: cause" in English, as the media tool reports it.
    std::string english() const;
    // The same in German (CP1252), naming the file and what is wrong with it, as the installer
    // tells the person: "Datei KASSEDAT.DAT der Datensicherung: Block 3 endet vor seinen Sätzen".
    std::string german() const;
};

// ---- Directory -----------------------------------------------------------------------------

struct BackupDirectoryEntry {
    std::string path;  // CP1252 program path without drive letter, at most 40 characters
    std::uint8_t firstRecordAbridged = 0;
    std::uint16_t recordSize = 0;
    std::uint16_t blockCount = 0;
};

struct BackupDirectory {
    std::uint32_t stamp = 0;
    std::uint16_t progressDivisor = 1;
    std::vector<BackupDirectoryEntry> entries;  // at most 50
};

struct BackupDirectoryParse {
    BackupDirectory directory;
    std::string error;  // "FILE: cause", empty on success
    std::optional<BackupProblem> problem;  // what the error says, set with it
    bool ok() const { return error.empty(); }
};

// Why a data file of a set may not be written at `path`; empty when it may. The same rule as for
// package entries: no drive letter, no control characters, no "." or ".." names.
std::string backupPathError(std::string_view path);

// Reads the directory record from the first 2408 bytes (further bytes are not part of it).
// Errors: fewer than 2408 bytes, file count over 50, a path length over 40, an unsafe path,
// a record size of 0 or over 4091. The stamp, the abridged flag and the reserved bytes are
// carried, not checked; a progress divisor of 0 is kept as read (readers take it as 1).
[[nodiscard]] BackupDirectoryParse parseBackupDirectory(std::span<const std::uint8_t> bytes, std::string_view fileName);

// The 2408 bytes of a directory, unused bytes zero. Returns an empty string on success,
// otherwise the cause (more than 50 entries, a path over 40 characters); `out` is then unchanged.
[[nodiscard]] std::string serializeBackupDirectory(const BackupDirectory& directory, BackupDirectoryBytes& out);

// ---- Blocks --------------------------------------------------------------------------------

// Big-endian record count of a block (first two bytes; 0 when fewer are given).
std::uint16_t backupBlockRecordCount(std::span<const std::uint8_t> block);

// Checks that a block's record count and every stored length stay inside the block (up to 4096
// bytes; missing bytes of a short block count as zeros). Returns an empty string or the cause.
[[nodiscard]] std::string checkBackupBlock(std::span<const std::uint8_t> block);

// Decodes one block of a file with records of `recordSize` bytes. `block` holds up to 4096 bytes;
// fewer bytes are the end of a short volume, and the missing rest counts as zero bytes (the record
// buffer is cleared, never left with older contents). The record count and every stored length are
// checked against the block end before the first record is passed on, so a damaged block yields
// no record at all. Each record goes to `record` as exactly `recordSize` bytes: the stored bytes
// (the first `recordSize` of them when more are stored), then zeros.
// Returns an empty string on success, otherwise the cause.
[[nodiscard]] std::string decodeBackupBlock(std::span<const std::uint8_t> block, std::uint16_t recordSize,
                                            const std::function<void(std::span<const std::uint8_t>)>& record);

// The records of a whole block (4096 bytes) that passed checkBackupBlock, without copying them:
// `stored` gets each record's stored bytes, at most `recordSize` of them; the record is these
// bytes followed by zeros up to the record size. Nothing is passed on for any other block.
// (A template: it runs once per record, millions of times for a large set.)
template <class StoredRecord>
void forEachStoredRecord(std::span<const std::uint8_t> checkedBlock, std::uint16_t recordSize, StoredRecord&& stored)
{
    if (checkedBlock.size() != BackupBlockSize)
        return;
    const auto be16 = [&](std::size_t at) { return std::size_t{checkedBlock[at]} << 8 | checkedBlock[at + 1]; };
    const std::size_t count = be16(0);
    std::size_t at = 2;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = be16(at);
        stored(checkedBlock.subspan(at + 2, length < recordSize ? length : recordSize));
        at += 2 + length;
    }
}

// ---- Writing a set ---------------------------------------------------------------------------

// Stored length of a record: the 1-based position of its last nonzero byte, raised to 3 when
// below (a record shorter than 3 bytes is stored with zeros after its bytes).
std::size_t backupStoredLength(std::span<const std::uint8_t> record);

// Lays out one data file in volume blocks record by record, by the rule of layoutBackupFile,
// passing each block on (4096 bytes) as soon as it is complete; memory stays at one block
// whatever the size of the file.
class BackupFileLayouter {
public:
    using BlockSink = std::function<void(std::span<const std::uint8_t>)>;
    // A record size of 0 or over 4091 shows in error() at once.
    BackupFileLayouter(std::uint16_t recordSize, std::uint8_t firstRecordAbridged, BlockSink block);

    // Places the next record (exactly the record size); false, with error() set, when it
    // cannot be placed (more than 65535 blocks) or an earlier error stands.
    bool addRecord(std::span<const std::uint8_t> record);
    // Passes the last block on; false with error() set as above.
    bool finish();

    const std::string& error() const { return m_error; }
    std::uint16_t blockCount() const { return static_cast<std::uint16_t>(m_blocks); }
    std::uint64_t recordCount() const { return m_records; }

private:
    bool flush();

    std::uint16_t m_recordSize;
    std::uint8_t m_firstRecordAbridged;
    BlockSink m_sink;
    std::array<std::uint8_t, BackupBlockSize> m_block{};
    std::size_t m_p = 3;  // 1-based position of the next free byte, as the rule states it
    std::size_t m_inBlock = 0;
    std::size_t m_blocks = 0;
    std::uint64_t m_records = 0;
    std::string m_error;
};

struct BackupFileLayout {
    std::vector<std::uint8_t> blocks;  // blockCount × 4096 bytes
    std::uint16_t blockCount = 0;
    std::uint64_t recordCount = 0;
    std::string error;  // cause, empty on success
    bool ok() const { return error.empty(); }
};

// Lays out one data file in volume blocks: a new block whenever p + R + 2 exceeds the block size
// (p the 1-based next free position, R the full record size), each record stored with
// backupStoredLength bytes, the first record with its first 14 bytes when `firstRecordAbridged`
// is 1 (zeros after a record shorter than that). For record sizes 1 and 2 the test uses 3 in
// place of R, since such records are stored with 3 bytes. An empty file gives no block.
// Errors: record size 0 or over 4091, a file size that is not a multiple of the record size,
// more than 65535 blocks.
[[nodiscard]] BackupFileLayout layoutBackupFile(std::span<const std::uint8_t> contents, std::uint16_t recordSize,
                                                std::uint8_t firstRecordAbridged);

// (Sum of the record counts, an empty file counting 1) / 100, at least 1; nullopt when the result
// does not fit 16 bits.
std::optional<std::uint16_t> backupProgressDivisor(std::span<const std::uint64_t> recordCounts);

// Builds a set file by file, passing the volume on block by block (buildBackupSet uses it too).
// Per file: beginFile, addRecord for each record, endFile; finish gives the directory.
// Every call returns an empty string on success, otherwise the cause naming the file.
class BackupSetBuilder {
public:
    using BlockSink = BackupFileLayouter::BlockSink;
    BackupSetBuilder(std::uint32_t stamp, BlockSink volume);

    // Errors: more than 50 files, a path over 40 characters or unsafe, a bad record size.
    [[nodiscard]] std::string beginFile(std::string_view path, std::uint16_t recordSize,
                                        std::uint8_t firstRecordAbridged);
    [[nodiscard]] std::string addRecord(std::span<const std::uint8_t> record);
    // Records one after the other (a multiple of the record size), as addRecord for each.
    [[nodiscard]] std::string addRecords(std::span<const std::uint8_t> records);
    [[nodiscard]] std::string endFile();
    // Errors: too many records for the progress divisor, a file not ended.
    [[nodiscard]] std::string finish(BackupDirectoryBytes& out) const;

private:
    std::string fileName() const;

    BlockSink m_volume;
    BackupDirectory m_directory;
    std::vector<std::uint64_t> m_recordCounts;
    std::optional<BackupFileLayouter> m_file;
};

struct BackupSource {
    std::string path;  // CP1252 program path, e.g. "\VOVOVAV\KASSE\STAMM.DAT"
    std::uint16_t recordSize = 0;
    std::uint8_t firstRecordAbridged = 0;
    std::span<const std::uint8_t> contents;
};

struct BackupSetFiles {
    BackupDirectoryBytes directory{};
    std::vector<std::uint8_t> volume;
    std::string error;  // cause, empty on success
    bool ok() const { return error.empty(); }
};

// Builds a set's directory and volume from its data files, in the given order. Deterministic for
// a given stamp. Errors: more than 50 files, a path over 40 characters or unsafe, the layout
// errors above, too many records for the progress divisor.
[[nodiscard]] BackupSetFiles buildBackupSet(std::span<const BackupSource> sources, std::uint32_t stamp = 0);

// ---- Checking and reading a whole set ------------------------------------------------------

struct BackupVolumeCheck {
    std::vector<std::uint64_t> recordCounts;  // per directory entry
    std::string error;  // "FILE: cause", empty on success
    std::optional<BackupProblem> problem;  // what the error says, set with it
    bool ok() const { return error.empty(); }
};

// Checks a volume against its directory before anything is written: the volume holds exactly
// the blocks the directory announces (a short volume is damage here, though a restore would
// accept it), every block decodes and holds at least one record.
[[nodiscard]] BackupVolumeCheck checkBackupVolume(const BackupDirectory& directory,
                                                  std::span<const std::uint8_t> volume, std::string_view volumeName);

// The 4096 bytes at `offset` of the volume (valid until the next call); fewer when they cannot be
// read.
using BackupBlockReader = std::function<std::span<const std::uint8_t>(std::uint64_t offset)>;
// Called with each block that passed its check, in volume order, with its entry's index.
using BackupBlockVisitor = std::function<void(std::size_t entry, std::span<const std::uint8_t> block)>;

// The same check over a volume of `volumeSize` bytes read block by block through `read`, so that
// a volume of any size is checked in bounded memory; `read` must give exactly the bytes the
// volume holds there (4096, or the rest of a short last block). With `checked`, each block is
// passed on (always 4096 bytes) as soon as it has passed, so that one reading both checks and
// uses the volume; the check may still fail at a later block.
// The volume may end inside its last block as long as every record of that block lies in the
// bytes there (a copy cut after its data, which the restore has always taken); that block is
// passed on padded with zeros.
[[nodiscard]] BackupVolumeCheck checkBackupVolume(const BackupDirectory& directory, std::uint64_t volumeSize,
                                                  const BackupBlockReader& read, std::string_view volumeName,
                                                  const BackupBlockVisitor& checked = {});

// The restored contents of entry `index` (0-based) of a set that passed checkBackupVolume.
std::vector<std::uint8_t> backupEntryContents(const BackupDirectory& directory, std::span<const std::uint8_t> volume,
                                              std::size_t index);

// ---- The data folder a set is restored into -------------------------------------------------

// Every file of a set lies directly in this folder of the installation drive.
inline constexpr std::string_view BackupDataFolder = "\\VOVOVAV\\KASSE\\";
// Names there that the restore and the update use themselves: a file being written is named
// like its target followed by TemporarySuffix (packageformat.h) until it is whole; replaced
// files are kept in folders ALTnnn; MovedListName lists what a restore is moving in.
inline constexpr std::string_view MovedListName = "EINGELES.LST";

// The name a CP1252 file name has on the host, ignoring case: names the platform can only
// spell alike (the five undefined CP1252 bytes all become U+FFFD) are one file there.
std::string hostKey(std::string_view name);
// The file name inside the data folder that a stored path names; empty when it names anything
// else (another folder, a sub-folder, a name ending in TemporarySuffix, a kept folder, the list
// of moved files).
std::string backupDataFileName(std::string_view path);

// ---- Judging a whole set --------------------------------------------------------------------

struct BackupSetJudgement {
    BackupDirectory directory;
    std::vector<std::uint64_t> recordCounts;  // per directory entry
    MasterRecordBytes master{};  // the first record of STAMM.DAT, as a restore writes it
    std::string error;  // "FILE: cause", empty when the set is taken
    std::optional<BackupProblem> problem;  // what the error says, set with it
    bool ok() const { return error.empty(); }
};

// Whether a set is one that this program restores, judged from its directory record and one
// reading of its volume: the directory parses; every path names a file of the data folder, no
// two of them one file on the drive (letter case and bytes without a character do not count);
// STAMM.DAT is there with records of 2243 bytes; the volume passes checkBackupVolume (a short
// last block holding all its records included); the master record is there and holds a data
// version an installation takes over. The installer and the media tool take exactly the sets
// this accepts; `checked` sees each block as checkBackupVolume passes it on.
[[nodiscard]] BackupSetJudgement judgeBackupSet(std::span<const std::uint8_t> directoryRecord,
                                                std::string_view directoryName, std::uint64_t volumeSize,
                                                const BackupBlockReader& read, std::string_view volumeName,
                                                const BackupBlockVisitor& checked = {});

// ---- Counter record ------------------------------------------------------------------------

struct BackupCounterRecord {
    std::int32_t setCounter = 0;  // number of the last set made
    std::array<std::int32_t, 5> history{};  // carried unchanged
};

std::array<std::uint8_t, BackupCounterRecordSize> encodeBackupCounterRecord(const BackupCounterRecord& record);
// Returns an empty string on success, otherwise the cause (fewer than 24 bytes); `out` then unchanged.
[[nodiscard]] std::string decodeBackupCounterRecord(std::span<const std::uint8_t> bytes, BackupCounterRecord& out);

}  // namespace talvo
