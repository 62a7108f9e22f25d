#include "formats/backupformat.h"

#include "formats/littleendian.h"
#include "formats/pathrule.h"
#include "formats/shownname.h"
#include "platform/cp1252.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace talvo {

static_assert(BackupBlockSize <= BackupMaxReadRecordSize, "a block must fit the restore's block buffer");
static_assert(BackupAbridgedLength + 4 <= BackupBlockSize, "an abridged first record must fit a block");

namespace {

constexpr std::size_t CountOffset = 0;
constexpr std::size_t StampOffset = 1;
constexpr std::size_t DivisorOffset = 6;
constexpr std::size_t FirstEntryOffset = 8;
constexpr std::size_t EntryPathOffset = 1;
constexpr std::size_t EntryAbridgedOffset = 43;
constexpr std::size_t EntryRecordSizeOffset = 44;
constexpr std::size_t EntryBlocksOffset = 46;
constexpr std::size_t MinStoredLength = 3;
constexpr std::size_t SetNumberMinDigits = 5;

// The volume's counts and lengths are big-endian, unlike every other integer of a set.
std::uint16_t readU16Be(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

void writeU16Be(std::span<std::uint8_t> b, std::size_t at, std::size_t v)
{
    b[at] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

std::string entryName(std::size_t index, const BackupDirectoryEntry& entry)
{
    return "entry " + std::to_string(index + 1) + " (" + shownName(entry.path) + ")";
}

char upperAsciiChar(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// ---- Set names -----------------------------------------------------------------------------

std::string backupSetName(std::uint32_t number)
{
    std::string digits = std::to_string(number);
    if (digits.size() < SetNumberMinDigits)
        digits.insert(0, SetNumberMinDigits - digits.size(), '0');
    return BackupFilePrefix.str() + digits;
}

std::optional<std::uint32_t> parseBackupSetName(std::string_view name)
{
    const std::string_view prefix = BackupFilePrefix.view();
    if (name.size() < prefix.size() + SetNumberMinDigits)
        return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upperAsciiChar(name[i]) != upperAsciiChar(prefix[i]))
            return std::nullopt;
    }
    std::uint64_t number = 0;
    for (const char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

std::optional<BackupFileName> parseBackupFileName(std::string_view name)
{
    const std::string_view prefix = BackupFilePrefix.view();
    constexpr std::size_t KindAt = 9;  // the tenth character
    if (name.size() < KindAt + 1)
        return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upperAsciiChar(name[i]) != upperAsciiChar(prefix[i]))
            return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char c : name.substr(prefix.size(), SetNumberMinDigits)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return BackupFileName{static_cast<std::uint16_t>(number), upperAsciiChar(name[KindAt])};
}

// ---- Directory -----------------------------------------------------------------------------

std::string backupPathError(std::string_view path)
{
    return programPathError(path);
}

BackupDirectoryParse parseBackupDirectory(std::span<const std::uint8_t> bytes, std::string_view fileName)
{
    BackupDirectoryParse result;
    auto fail = [&](std::string cause) {
        result.directory = {};
        result.error = std::string(fileName) + ": " + cause;
        return result;
    };
    if (bytes.size() < BackupDirectorySize)
        return fail("directory of " + std::to_string(bytes.size()) + " bytes, " + std::to_string(BackupDirectorySize)
                    + " expected");
    const std::size_t count = bytes[CountOffset];
    if (count > BackupMaxFiles)
        return fail("file count " + std::to_string(count) + " exceeds " + std::to_string(BackupMaxFiles));

    BackupDirectory& directory = result.directory;
    directory.stamp = le::readU32(bytes, StampOffset);
    directory.progressDivisor = le::readU16(bytes, DivisorOffset);
    directory.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto slot = bytes.subspan(FirstEntryOffset + i * BackupEntrySize, BackupEntrySize);
        const std::size_t length = slot[EntryPathOffset];
        const std::string where = "entry " + std::to_string(i + 1);
        if (length > BackupPathMax)
            return fail(where + ": path length " + std::to_string(length) + " exceeds "
                        + std::to_string(BackupPathMax));
        BackupDirectoryEntry entry;
        entry.path.assign(reinterpret_cast<const char*>(slot.data() + EntryPathOffset + 1), length);
        entry.firstRecordAbridged = slot[EntryAbridgedOffset];
        entry.recordSize = le::readU16(slot, EntryRecordSizeOffset);
        entry.blockCount = le::readU16(slot, EntryBlocksOffset);
        if (std::string cause = backupPathError(entry.path); !cause.empty())
            return fail(where + " (" + shownName(entry.path) + "): unsafe path: " + cause);
        if (entry.recordSize == 0 || entry.recordSize > BackupMaxRecordSize)
            return fail(entryName(i, entry) + ": record size " + std::to_string(entry.recordSize) + " outside 1.."
                        + std::to_string(BackupMaxRecordSize));
        directory.entries.push_back(std::move(entry));
    }
    return result;
}

std::string serializeBackupDirectory(const BackupDirectory& directory, BackupDirectoryBytes& out)
{
    if (directory.entries.size() > BackupMaxFiles)
        return std::to_string(directory.entries.size()) + " files, at most " + std::to_string(BackupMaxFiles) + " fit";
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        if (directory.entries[i].path.size() > BackupPathMax)
            return entryName(i, directory.entries[i]) + ": path of " + std::to_string(directory.entries[i].path.size())
                + " characters, at most " + std::to_string(BackupPathMax) + " fit";
    }
    BackupDirectoryBytes bytes{};
    bytes[CountOffset] = static_cast<std::uint8_t>(directory.entries.size());
    le::writeU32(bytes, StampOffset, directory.stamp);
    le::writeU16(bytes, DivisorOffset, directory.progressDivisor);
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const BackupDirectoryEntry& entry = directory.entries[i];
        const auto slot =
            std::span<std::uint8_t>(bytes).subspan(FirstEntryOffset + i * BackupEntrySize, BackupEntrySize);
        slot[EntryPathOffset] = static_cast<std::uint8_t>(entry.path.size());
        std::copy(entry.path.begin(), entry.path.end(), slot.begin() + EntryPathOffset + 1);
        slot[EntryAbridgedOffset] = entry.firstRecordAbridged;
        le::writeU16(slot, EntryRecordSizeOffset, entry.recordSize);
        le::writeU16(slot, EntryBlocksOffset, entry.blockCount);
    }
    out = bytes;
    return {};
}

// ---- Blocks --------------------------------------------------------------------------------

std::uint16_t backupBlockRecordCount(std::span<const std::uint8_t> block)
{
    return block.size() < 2 ? 0 : readU16Be(block, 0);
}

namespace {

using BlockBuffer = std::array<std::uint8_t, BackupBlockSize>;

// A short block is decoded from a cleared buffer, so nothing of an earlier block shows through;
// a whole block is used where it lies.
std::string loadBlock(std::span<const std::uint8_t> block, BlockBuffer& buffer, std::span<const std::uint8_t>& full)
{
    if (block.size() > BackupBlockSize)
        return "block of " + std::to_string(block.size()) + " bytes, at most " + std::to_string(BackupBlockSize);
    if (block.size() == BackupBlockSize) {
        full = block;
        return {};
    }
    buffer.fill(0);
    std::copy(block.begin(), block.end(), buffer.begin());
    full = buffer;
    return {};
}

// Checks a block loaded whole (4096 bytes) whose first `present` bytes were really there: the
// count, every length and every record must lie within them.
std::string checkLoadedBlock(std::span<const std::uint8_t> full, std::size_t present = BackupBlockSize)
{
    const char* end = present == BackupBlockSize ? "the block end" : "the bytes there";
    if (present < 2)
        return "block of " + std::to_string(present) + " bytes holds no record count";
    const std::size_t count = readU16Be(full, CountOffset);
    std::size_t at = 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (present - at < 2)
            return "record count " + std::to_string(count) + " runs past " + end + " (record " + std::to_string(i + 1)
                + " would start at byte " + std::to_string(at) + ")";
        const std::size_t length = readU16Be(full, at);
        if (present - at - 2 < length)
            return "record " + std::to_string(i + 1) + " of " + std::to_string(count) + " at byte " + std::to_string(at)
                + ": stored length " + std::to_string(length) + " runs past " + end;
        at += 2 + length;
    }
    return {};
}

}  // namespace

std::string checkBackupBlock(std::span<const std::uint8_t> block)
{
    BlockBuffer buffer;
    std::span<const std::uint8_t> full;
    if (std::string cause = loadBlock(block, buffer, full); !cause.empty())
        return cause;
    return checkLoadedBlock(full);
}

std::string decodeBackupBlock(std::span<const std::uint8_t> block, std::uint16_t recordSize,
                              const std::function<void(std::span<const std::uint8_t>)>& record)
{
    if (recordSize == 0 || recordSize > BackupMaxReadRecordSize)
        return "record size " + std::to_string(recordSize) + " outside 1.." + std::to_string(BackupMaxReadRecordSize);
    BlockBuffer buffer;
    std::span<const std::uint8_t> full;
    if (std::string cause = loadBlock(block, buffer, full); !cause.empty())
        return cause;
    // Every count and length is checked before the first record is passed on.
    if (std::string cause = checkLoadedBlock(full); !cause.empty())
        return cause;

    std::vector<std::uint8_t> recordBuffer(recordSize);
    forEachStoredRecord(full, recordSize, [&](std::span<const std::uint8_t> stored) {
        std::copy(stored.begin(), stored.end(), recordBuffer.begin());
        std::fill(recordBuffer.begin() + static_cast<std::ptrdiff_t>(stored.size()), recordBuffer.end(),
                  std::uint8_t{0});
        record(recordBuffer);
    });
    return {};
}

// ---- Writing a set ---------------------------------------------------------------------------

std::size_t backupStoredLength(std::span<const std::uint8_t> record)
{
    // Trailing zeros are skipped eight bytes at a time, and the last nonzero byte of a word is
    // found from its highest set bit: records are mostly zeros behind their used front, and a
    // set holds millions of them.
    std::size_t last = record.size();
    if constexpr (std::endian::native == std::endian::little) {
        while (last >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, record.data() + last - 8, 8);
            if (word != 0)
                return std::max<std::size_t>(last - 8 + (static_cast<std::size_t>(std::bit_width(word)) + 7) / 8,
                                             MinStoredLength);
            last -= 8;
        }
    }
    while (last > 0 && record[last - 1] == 0)
        --last;
    return std::max(last, MinStoredLength);
}

BackupFileLayouter::BackupFileLayouter(std::uint16_t recordSize, std::uint8_t firstRecordAbridged, BlockSink block)
    : m_recordSize(recordSize), m_firstRecordAbridged(firstRecordAbridged), m_sink(std::move(block))
{
    if (recordSize == 0 || recordSize > BackupMaxRecordSize)
        m_error = "record size " + std::to_string(recordSize) + " outside 1.." + std::to_string(BackupMaxRecordSize);
}

bool BackupFileLayouter::flush()
{
    constexpr std::size_t MaxBlocks = std::numeric_limits<std::uint16_t>::max();
    if (m_blocks == MaxBlocks) {
        m_error = "more than " + std::to_string(MaxBlocks) + " blocks needed";
        return false;
    }
    // Only what follows the last record is cleared: the records and their lengths fill the
    // block up to there.
    writeU16Be(m_block, 0, m_inBlock);
    std::fill(m_block.begin() + static_cast<std::ptrdiff_t>(m_p - 1), m_block.end(), std::uint8_t{0});
    m_sink(m_block);
    ++m_blocks;
    m_p = 3;
    m_inBlock = 0;
    return true;
}

bool BackupFileLayouter::addRecord(std::span<const std::uint8_t> record)
{
    if (!m_error.empty())
        return false;
    if (record.size() != m_recordSize) {
        m_error =
            "record of " + std::to_string(record.size()) + " bytes, " + std::to_string(m_recordSize) + " expected";
        return false;
    }
    // Records shorter than the minimum stored length still take that many bytes in the block.
    const std::size_t room = std::max<std::size_t>(m_recordSize, MinStoredLength);
    if (m_p + room + 2 > BackupBlockSize && !flush())
        return false;
    const bool firstRecord = m_records == 0;
    const std::size_t length =
        (firstRecord && m_firstRecordAbridged == 1) ? BackupAbridgedLength : backupStoredLength(record);
    writeU16Be(m_block, m_p - 1, length);
    const std::size_t copied = std::min<std::size_t>(length, record.size());
    const auto at = m_block.begin() + static_cast<std::ptrdiff_t>(m_p + 1);
    std::copy_n(record.begin(), copied, at);
    std::fill(at + static_cast<std::ptrdiff_t>(copied), at + static_cast<std::ptrdiff_t>(length), std::uint8_t{0});
    m_p += length + 2;
    ++m_inBlock;
    ++m_records;
    return true;
}

bool BackupFileLayouter::finish()
{
    if (!m_error.empty())
        return false;
    return m_p <= 3 || flush();
}

BackupFileLayout layoutBackupFile(std::span<const std::uint8_t> contents, std::uint16_t recordSize,
                                  std::uint8_t firstRecordAbridged)
{
    BackupFileLayout layout;
    auto fail = [&](std::string cause) {
        layout.blocks.clear();
        layout.blockCount = 0;
        layout.recordCount = 0;
        layout.error = std::move(cause);
        return layout;
    };
    BackupFileLayouter layouter(recordSize, firstRecordAbridged, [&](std::span<const std::uint8_t> block) {
        layout.blocks.insert(layout.blocks.end(), block.begin(), block.end());
    });
    if (!layouter.error().empty())
        return fail(layouter.error());
    if (contents.size() % recordSize != 0)
        return fail("size " + std::to_string(contents.size()) + " bytes is not a multiple of the record size "
                    + std::to_string(recordSize));
    for (std::size_t offset = 0; offset < contents.size(); offset += recordSize) {
        if (!layouter.addRecord(contents.subspan(offset, recordSize)))
            return fail(layouter.error());
    }
    if (!layouter.finish())
        return fail(layouter.error());
    layout.blockCount = layouter.blockCount();
    layout.recordCount = layouter.recordCount();
    return layout;
}

std::optional<std::uint16_t> backupProgressDivisor(std::span<const std::uint64_t> recordCounts)
{
    std::uint64_t sum = 0;
    for (const std::uint64_t count : recordCounts) {
        sum += std::max<std::uint64_t>(count, 1);
        if (sum / 100 > std::numeric_limits<std::uint16_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::max<std::uint64_t>(sum / 100, 1));
}

BackupSetBuilder::BackupSetBuilder(std::uint32_t stamp, BlockSink volume) : m_volume(std::move(volume))
{
    m_directory.stamp = stamp;
}

std::string BackupSetBuilder::fileName() const
{
    const BackupDirectoryEntry& entry = m_directory.entries.back();
    return "file " + std::to_string(m_directory.entries.size()) + " (" + shownName(entry.path) + ")";
}

std::string BackupSetBuilder::beginFile(std::string_view path, std::uint16_t recordSize,
                                        std::uint8_t firstRecordAbridged)
{
    const std::string name = "file " + std::to_string(m_directory.entries.size() + 1) + " (" + shownName(path) + ")";
    if (m_file)
        return name + ": the file before it is not ended";
    if (m_directory.entries.size() >= BackupMaxFiles)
        return std::to_string(m_directory.entries.size() + 1) + " files, at most " + std::to_string(BackupMaxFiles)
            + " fit";
    if (path.size() > BackupPathMax)
        return name + ": path of " + std::to_string(path.size()) + " characters, at most "
            + std::to_string(BackupPathMax) + " fit";
    if (std::string cause = backupPathError(path); !cause.empty())
        return name + ": unsafe path: " + cause;
    BackupFileLayouter layouter(recordSize, firstRecordAbridged, m_volume);
    if (!layouter.error().empty())
        return name + ": " + layouter.error();
    m_directory.entries.push_back({std::string(path), firstRecordAbridged, recordSize, 0});
    m_file.emplace(std::move(layouter));
    return {};
}

std::string BackupSetBuilder::addRecord(std::span<const std::uint8_t> record)
{
    if (!m_file)
        return "a record outside any file";
    if (!m_file->addRecord(record))
        return fileName() + ": " + m_file->error();
    return {};
}

std::string BackupSetBuilder::addRecords(std::span<const std::uint8_t> records)
{
    if (!m_file)
        return "a record outside any file";
    const std::size_t recordSize = m_directory.entries.back().recordSize;
    if (records.size() % recordSize != 0)
        return fileName() + ": " + std::to_string(records.size()) + " bytes are not whole records of "
            + std::to_string(recordSize);
    for (std::size_t at = 0; at < records.size(); at += recordSize) {
        if (!m_file->addRecord(records.subspan(at, recordSize)))
            return fileName() + ": " + m_file->error();
    }
    return {};
}

std::string BackupSetBuilder::endFile()
{
    if (!m_file)
        return "no file to end";
    if (!m_file->finish())
        return fileName() + ": " + m_file->error();
    m_directory.entries.back().blockCount = m_file->blockCount();
    m_recordCounts.push_back(m_file->recordCount());
    m_file.reset();
    return {};
}

std::string BackupSetBuilder::finish(BackupDirectoryBytes& out) const
{
    if (m_file)
        return fileName() + ": not ended";
    const std::optional<std::uint16_t> divisor = backupProgressDivisor(m_recordCounts);
    if (!divisor)
        return "too many records for the progress divisor (at most 6553599 in all)";
    BackupDirectory directory = m_directory;
    directory.progressDivisor = *divisor;
    return serializeBackupDirectory(directory, out);
}

BackupSetFiles buildBackupSet(std::span<const BackupSource> sources, std::uint32_t stamp)
{
    BackupSetFiles files;
    auto fail = [&](std::string cause) {
        files.directory = {};
        files.volume.clear();
        files.error = std::move(cause);
        return files;
    };
    if (sources.size() > BackupMaxFiles)
        return fail(std::to_string(sources.size()) + " files, at most " + std::to_string(BackupMaxFiles) + " fit");

    BackupSetBuilder builder(stamp, [&](std::span<const std::uint8_t> block) {
        files.volume.insert(files.volume.end(), block.begin(), block.end());
    });
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const BackupSource& source = sources[i];
        if (std::string cause = builder.beginFile(source.path, source.recordSize, source.firstRecordAbridged);
            !cause.empty())
            return fail(cause);
        if (source.contents.size() % source.recordSize != 0)
            return fail("file " + std::to_string(i + 1) + " (" + shownName(source.path) + "): size "
                        + std::to_string(source.contents.size()) + " bytes is not a multiple of the record size "
                        + std::to_string(source.recordSize));
        for (std::size_t offset = 0; offset < source.contents.size(); offset += source.recordSize) {
            if (std::string cause = builder.addRecord(source.contents.subspan(offset, source.recordSize));
                !cause.empty())
                return fail(cause);
        }
        if (std::string cause = builder.endFile(); !cause.empty())
            return fail(cause);
    }
    if (std::string cause = builder.finish(files.directory); !cause.empty())
        return fail(cause);
    return files;
}

// ---- Checking and reading a whole set ------------------------------------------------------

BackupVolumeCheck checkBackupVolume(const BackupDirectory& directory, std::uint64_t volumeSize,
                                    const BackupBlockReader& readBlock, std::string_view volumeName,
                                    const BackupBlockVisitor& checked)
{
    BackupVolumeCheck result;
    BlockBuffer shortBuffer;  // a short last block, padded with zeros
    auto fail = [&](std::string cause) {
        result.recordCounts.clear();
        result.error = std::string(volumeName) + ": " + cause;
        return result;
    };
    std::uint64_t needed = 0;
    for (const BackupDirectoryEntry& entry : directory.entries)
        needed += std::uint64_t{entry.blockCount} * BackupBlockSize;

    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const BackupDirectoryEntry& entry = directory.entries[i];
        if (entry.recordSize == 0 || entry.recordSize > BackupMaxRecordSize)
            return fail(entryName(i, entry) + ": record size " + std::to_string(entry.recordSize) + " outside 1.."
                        + std::to_string(BackupMaxRecordSize));
        std::uint64_t records = 0;
        for (std::uint32_t b = 0; b < entry.blockCount; ++b) {
            // Named only when something is wrong: a set has tens of thousands of blocks.
            const auto where = [&] {
                return entryName(i, entry) + ", block " + std::to_string(b + 1) + " of "
                    + std::to_string(entry.blockCount);
            };
            // Only the volume's last block may be short.
            const bool shortAllowed = offset + BackupBlockSize == needed;
            if (volumeSize < offset + BackupBlockSize && (!shortAllowed || volumeSize <= offset))
                return fail("the volume of " + std::to_string(volumeSize) + " bytes ends before " + where()
                            + "; the directory announces " + std::to_string(needed) + " bytes");
            const std::size_t present =
                static_cast<std::size_t>(std::min<std::uint64_t>(BackupBlockSize, volumeSize - offset));
            const std::span<const std::uint8_t> read = readBlock(offset);
            if (read.size() != present)
                return fail("cannot read " + where() + " at byte " + std::to_string(offset));
            std::span<const std::uint8_t> block;
            if (std::string cause = loadBlock(read, shortBuffer, block); !cause.empty())
                return fail(where() + ": " + cause);
            if (std::string cause = checkLoadedBlock(block, present); !cause.empty())
                return fail(where() + ": " + cause);
            const std::uint64_t inBlock = backupBlockRecordCount(block);
            if (inBlock == 0)
                return fail(where() + ": the block holds no record");
            if (checked)
                checked(i, block);
            records += inBlock;
            offset += present;
        }
        result.recordCounts.push_back(records);
    }
    if (volumeSize != offset)
        return fail(std::to_string(volumeSize - offset) + " bytes follow the last block (at byte "
                    + std::to_string(offset) + ")");
    return result;
}

BackupVolumeCheck checkBackupVolume(const BackupDirectory& directory, std::span<const std::uint8_t> volume,
                                    std::string_view volumeName)
{
    return checkBackupVolume(
        directory, volume.size(),
        [volume](std::uint64_t offset) {
            if (offset > volume.size())
                return std::span<const std::uint8_t>();
            return volume.subspan(
                static_cast<std::size_t>(offset),
                std::min<std::size_t>(BackupBlockSize, volume.size() - static_cast<std::size_t>(offset)));
        },
        volumeName);
}

std::vector<std::uint8_t> backupEntryContents(const BackupDirectory& directory, std::span<const std::uint8_t> volume,
                                              std::size_t index)
{
    std::vector<std::uint8_t> contents;
    if (index >= directory.entries.size())
        return contents;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < index; ++i)
        offset += std::uint64_t{directory.entries[i].blockCount} * BackupBlockSize;
    const BackupDirectoryEntry& entry = directory.entries[index];
    for (std::uint32_t b = 0; b < entry.blockCount; ++b, offset += BackupBlockSize) {
        // A volume that ends early gives the short or empty blocks that a restore would read.
        const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(offset, volume.size()));
        const std::size_t available = std::min<std::size_t>(volume.size() - start, BackupBlockSize);
        const std::string cause = decodeBackupBlock(volume.subspan(start, available), entry.recordSize,
                                                    [&](std::span<const std::uint8_t> record) {
                                                        contents.insert(contents.end(), record.begin(), record.end());
                                                    });
        if (!cause.empty())
            break;
    }
    return contents;
}

// ---- The data folder a set is restored into -------------------------------------------------

std::string hostKey(std::string_view name)
{
    return fromCp1252(upperCp1252(name));
}

namespace {

bool isMasterFileName(std::string_view name)
{
    return upperCp1252(name) == upperCp1252(DataFileTable[0].name);
}

}  // namespace

std::string backupDataFileName(std::string_view path)
{
    const std::string folder = upperCp1252(BackupDataFolder);
    if (path.size() <= folder.size() || upperCp1252(path.substr(0, folder.size())) != folder)
        return {};
    const std::string name(path.substr(folder.size()));
    if (name == "." || name == ".." || name.find_first_of("\\/:") != std::string::npos)
        return {};
    const std::string suffix = upperCp1252(TemporarySuffix);
    const std::string upper = upperCp1252(name);
    if (upper.size() >= suffix.size() && upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) == 0)
        return {};
    if (isKeptFolderName(name) || hostKey(name) == hostKey(MovedListName))
        return {};
    return name;
}

// ---- Judging a whole set --------------------------------------------------------------------

BackupSetJudgement judgeBackupSet(std::span<const std::uint8_t> directoryRecord, std::string_view directoryName,
                                  std::uint64_t volumeSize, const BackupBlockReader& read, std::string_view volumeName,
                                  const BackupBlockVisitor& checked)
{
    BackupSetJudgement judgement;
    const auto fail = [&](std::string_view file, std::string cause) {
        judgement.recordCounts.clear();
        judgement.error = std::string(file) + ": " + cause;
        return judgement;
    };
    BackupDirectoryParse parsed = parseBackupDirectory(directoryRecord, directoryName);
    if (!parsed.ok()) {
        judgement.error = parsed.error;
        return judgement;
    }
    judgement.directory = std::move(parsed.directory);
    const std::vector<BackupDirectoryEntry>& entries = judgement.directory.entries;

    std::optional<std::size_t> masterIndex;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string name = backupDataFileName(entries[i].path);
        if (name.empty())
            return fail(directoryName,
                        entryName(i, entries[i]) + ": names no data file of the data folder "
                            + std::string(BackupDataFolder));
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (keys[k] == hostKey(name))
                return fail(directoryName,
                            entryName(k, entries[k]) + " and " + entryName(i, entries[i])
                                + " are one file on the drive");
        }
        keys.push_back(hostKey(name));
        if (isMasterFileName(name)) {
            if (entries[i].recordSize != MasterRecordSize)
                return fail(directoryName,
                            entryName(i, entries[i]) + ": the master file has records of "
                                + std::to_string(entries[i].recordSize) + " bytes, " + std::to_string(MasterRecordSize)
                                + " expected");
            masterIndex = i;
        }
    }
    if (!masterIndex)
        return fail(directoryName, "the set holds no master file " + std::string(DataFileTable[0].name));

    bool master = false;
    BackupVolumeCheck check = checkBackupVolume(
        judgement.directory, volumeSize, read, volumeName, [&](std::size_t index, std::span<const std::uint8_t> block) {
            if (index == *masterIndex && !master) {
                forEachStoredRecord(block, MasterRecordSize, [&](std::span<const std::uint8_t> stored) {
                    if (master)
                        return;
                    master = true;
                    judgement.master.fill(0);
                    std::copy(stored.begin(), stored.end(), judgement.master.begin());
                });
            }
            if (checked)
                checked(index, block);
        });
    if (!check.ok()) {
        judgement.error = std::move(check.error);
        return judgement;
    }
    if (!master)
        return fail(volumeName, entryName(*masterIndex, entries[*masterIndex]) + ": the master file holds no record");
    if (const std::string version = masterVersionText(judgement.master); !acceptedDataVersion(version))
        return fail(volumeName,
                    entryName(*masterIndex, entries[*masterIndex]) + ": the master record has the data version \""
                        + shownName(version) + "\", which this program does not take over");
    judgement.recordCounts = std::move(check.recordCounts);
    return judgement;
}

// ---- Counter record ------------------------------------------------------------------------

std::array<std::uint8_t, BackupCounterRecordSize> encodeBackupCounterRecord(const BackupCounterRecord& record)
{
    std::array<std::uint8_t, BackupCounterRecordSize> bytes{};
    le::writeU32(bytes, 0, static_cast<std::uint32_t>(record.setCounter));
    for (std::size_t i = 0; i < record.history.size(); ++i)
        le::writeU32(bytes, 4 + 4 * i, static_cast<std::uint32_t>(record.history[i]));
    return bytes;
}

std::string decodeBackupCounterRecord(std::span<const std::uint8_t> bytes, BackupCounterRecord& out)
{
    if (bytes.size() < BackupCounterRecordSize)
        return "counter record of " + std::to_string(bytes.size()) + " bytes, "
            + std::to_string(BackupCounterRecordSize) + " expected";
    out.setCounter = static_cast<std::int32_t>(le::readU32(bytes, 0));
    for (std::size_t i = 0; i < out.history.size(); ++i)
        out.history[i] = static_cast<std::int32_t>(le::readU32(bytes, 4 + 4 * i));
    return {};
}

}  // namespace talvo
