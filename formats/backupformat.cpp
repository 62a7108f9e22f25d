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

std::string entryWord(std::size_t index, std::string_view path)
{
    return "entry " + std::to_string(index + 1) + " (" + shownName(path) + ")";
}

std::string entryName(std::size_t index, const BackupDirectoryEntry& entry)
{
    return entryWord(index, entry.path);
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

// ---- Why a set is refused ------------------------------------------------------------------

namespace {

// The file name of a stored path, as the person knows the data file.
std::string dataFileShown(std::string_view path)
{
    const std::size_t slash = path.find_last_of("\\/");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return shownName(name.empty() ? path : name);
}

std::string n(std::uint64_t value)
{
    return std::to_string(value);
}

// The block part of a cause, where the problem is one of a single block.
std::string blockEnglish(const BackupProblem& p)
{
    const std::string end = p.shortBlock ? "the bytes there" : "the block end";
    switch (p.fault) {
    case BackupFault::BlockTooLarge:
        return "block of " + n(p.value) + " bytes, at most " + n(BackupBlockSize);
    case BackupFault::NoRecordCount:
        return "block of " + n(p.value) + " bytes holds no record count";
    case BackupFault::CountRunsPast:
        return "record count " + n(p.count) + " runs past " + end + " (record " + n(p.record) + " would start at byte "
            + n(p.at) + ")";
    case BackupFault::LengthRunsPast:
        return "record " + n(p.record) + " of " + n(p.count) + " at byte " + n(p.at) + ": stored length " + n(p.value)
            + " runs past " + end;
    default:
        return "the block holds no record";
    }
}

std::string englishCause(const BackupProblem& p)
{
    const std::string entry = p.entry ? entryWord(*p.entry, p.entryPath) : std::string();
    const std::string where = entry + ", block " + n(p.block) + " of " + n(p.blocks);
    switch (p.fault) {
    case BackupFault::DirectoryTooShort:
        return "directory of " + n(p.value) + " bytes, " + n(BackupDirectorySize) + " expected";
    case BackupFault::TooManyFiles:
        return "file count " + n(p.value) + " exceeds " + n(BackupMaxFiles);
    case BackupFault::PathTooLong:
        return "entry " + n(p.entry.value_or(0) + 1) + ": path length " + n(p.value) + " exceeds " + n(BackupPathMax);
    case BackupFault::UnsafePath:
        return entry + ": unsafe path: " + p.text;
    case BackupFault::RecordSizeOutOfRange:
        return entry + ": record size " + n(p.value) + " outside 1.." + n(BackupMaxRecordSize);
    case BackupFault::VolumeEndsEarly:
        return "the volume of " + n(p.value) + " bytes ends before " + where + "; the directory announces " + n(p.at)
            + " bytes";
    case BackupFault::BlockUnreadable:
        return "cannot read " + where + " at byte " + n(p.at);
    case BackupFault::BlockTooLarge:
    case BackupFault::NoRecordCount:
    case BackupFault::CountRunsPast:
    case BackupFault::LengthRunsPast:
    case BackupFault::EmptyBlock:
        return p.entry ? where + ": " + blockEnglish(p) : blockEnglish(p);
    case BackupFault::BytesAfterLastBlock:
        return n(p.value) + " bytes follow the last block (at byte " + n(p.at) + ")";
    case BackupFault::NotADataFile:
        return entry + ": names no data file of the data folder " + std::string(BackupDataFolder);
    case BackupFault::OneFileTwice:
        return entryWord(p.otherEntry.value_or(0), p.otherPath) + " and " + entry + " are one file on the drive";
    case BackupFault::MasterRecordSize:
        return entry + ": the master file has records of " + n(p.value) + " bytes, " + n(MasterRecordSize)
            + " expected";
    case BackupFault::NoMasterFile:
        return "the set holds no master file " + std::string(DataFileTable[0].name);
    case BackupFault::NoMasterRecord:
        return entry + ": the master file holds no record";
    case BackupFault::DataVersionRefused:
        return entry + ": the master record has the data version \"" + shownName(p.text)
            + "\", which this program does not take over";
    }
    return {};
}

// Who the German cause speaks of: the set's directory, or the data file (else the set's file).
std::string germanSubject(const BackupProblem& p)
{
    switch (p.fault) {
    case BackupFault::DirectoryTooShort:
    case BackupFault::TooManyFiles:
    case BackupFault::PathTooLong:
    case BackupFault::UnsafePath:
    case BackupFault::NotADataFile:
    case BackupFault::OneFileTwice:
    case BackupFault::NoMasterFile:
        return "Verzeichnis " + shownName(p.file) + " der Datensicherung";
    default:
        return "Datei " + (p.entry ? dataFileShown(p.entryPath) : shownName(p.file)) + " der Datensicherung";
    }
}

std::string germanCause(const BackupProblem& p)
{
    const std::string block = "Block " + n(p.block);
    switch (p.fault) {
    case BackupFault::DirectoryTooShort:
        return "es ist " + n(p.value) + " statt " + n(BackupDirectorySize) + " Bytes lang";
    case BackupFault::TooManyFiles:
        return "es nennt " + n(p.value) + " Dateien, höchstens " + n(BackupMaxFiles) + " sind möglich";
    case BackupFault::PathTooLong:
        return "Eintrag " + n(p.entry.value_or(0) + 1) + " hat einen Pfad von " + n(p.value) + " Zeichen, höchstens "
            + n(BackupPathMax) + " sind möglich";
    case BackupFault::UnsafePath:
        return "Eintrag " + n(p.entry.value_or(0) + 1) + " nennt den unzulässigen Pfad " + shownName(p.entryPath);
    case BackupFault::RecordSizeOutOfRange:
        return "die Satzlänge " + n(p.value) + " liegt nicht zwischen 1 und " + n(BackupMaxRecordSize);
    case BackupFault::VolumeEndsEarly:
        return block + " von " + n(p.blocks) + " fehlt, die Datei " + shownName(p.file) + " endet nach " + n(p.value)
            + " von " + n(p.at) + " Bytes";
    case BackupFault::BlockUnreadable:
        return block + " von " + n(p.blocks) + " kann nicht gelesen werden";
    case BackupFault::BlockTooLarge:
        return block + " ist " + n(p.value) + " Bytes groß, höchstens " + n(BackupBlockSize) + " sind möglich";
    case BackupFault::NoRecordCount:
        return block + " ist zu kurz für seine Satzzahl";
    case BackupFault::CountRunsPast:
        return block + " endet vor seinen Sätzen (er nennt " + n(p.count) + " Sätze, Satz " + n(p.record)
            + " findet keinen Platz)";
    case BackupFault::LengthRunsPast:
        return block + " endet vor seinen Sätzen (Satz " + n(p.record) + " von " + n(p.count) + " ist " + n(p.value)
            + " Bytes lang)";
    case BackupFault::EmptyBlock:
        return block + " enthält keinen Satz";
    case BackupFault::BytesAfterLastBlock:
        return "hinter dem letzten Block folgen noch " + n(p.value) + " Bytes";
    case BackupFault::NotADataFile:
        return "Eintrag " + n(p.entry.value_or(0) + 1) + " nennt " + shownName(p.entryPath)
            + ", keine Datei des Ordners " + std::string(BackupDataFolder.substr(0, BackupDataFolder.size() - 1));
    case BackupFault::OneFileTwice:
        return "die Einträge " + n(p.otherEntry.value_or(0) + 1) + " (" + shownName(p.otherPath) + ") und "
            + n(p.entry.value_or(0) + 1) + " (" + shownName(p.entryPath) + ") sind auf dem Laufwerk eine Datei";
    case BackupFault::MasterRecordSize:
        return "ihre Sätze sind " + n(p.value) + " statt " + n(MasterRecordSize) + " Bytes lang";
    case BackupFault::NoMasterFile:
        return "die Datensicherung enthält keine Stammdatei " + std::string(DataFileTable[0].name);
    case BackupFault::NoMasterRecord:
        return "sie enthält keinen Satz";
    case BackupFault::DataVersionRefused:
        return "ihre Daten haben die Version „" + shownName(p.text) + "“, die dieses Setup nicht übernimmt";
    }
    return {};
}

}  // namespace

std::string BackupProblem::english() const
{
    return file + ": " + englishCause(*this);
}

std::string BackupProblem::german() const
{
    return toCp1252(germanSubject(*this) + ": " + germanCause(*this));
}

// ---- Directory -----------------------------------------------------------------------------

std::string backupPathError(std::string_view path)
{
    return programPathError(path);
}

BackupDirectoryParse parseBackupDirectory(std::span<const std::uint8_t> bytes, std::string_view fileName)
{
    BackupDirectoryParse result;
    auto fail = [&](BackupFault fault, std::uint64_t value, std::optional<std::size_t> entry = {},
                    std::string path = {}, std::string text = {}) {
        BackupProblem problem;
        problem.fault = fault;
        problem.file = std::string(fileName);
        problem.value = value;
        problem.entry = entry;
        problem.entryPath = std::move(path);
        problem.text = std::move(text);
        result.directory = {};
        result.error = problem.english();
        result.problem = std::move(problem);
        return result;
    };
    if (bytes.size() < BackupDirectorySize)
        return fail(BackupFault::DirectoryTooShort, bytes.size());
    const std::size_t count = bytes[CountOffset];
    if (count > BackupMaxFiles)
        return fail(BackupFault::TooManyFiles, count);

    BackupDirectory& directory = result.directory;
    directory.stamp = le::readU32(bytes, StampOffset);
    directory.progressDivisor = le::readU16(bytes, DivisorOffset);
    directory.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto slot = bytes.subspan(FirstEntryOffset + i * BackupEntrySize, BackupEntrySize);
        const std::size_t length = slot[EntryPathOffset];
        if (length > BackupPathMax)
            return fail(BackupFault::PathTooLong, length, i);
        BackupDirectoryEntry entry;
        entry.path.assign(reinterpret_cast<const char*>(slot.data() + EntryPathOffset + 1), length);
        entry.firstRecordAbridged = slot[EntryAbridgedOffset];
        entry.recordSize = le::readU16(slot, EntryRecordSizeOffset);
        entry.blockCount = le::readU16(slot, EntryBlocksOffset);
        if (std::string cause = backupPathError(entry.path); !cause.empty())
            return fail(BackupFault::UnsafePath, 0, i, entry.path, std::move(cause));
        if (entry.recordSize == 0 || entry.recordSize > BackupMaxRecordSize)
            return fail(BackupFault::RecordSizeOutOfRange, entry.recordSize, i, entry.path);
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
std::optional<BackupProblem> blockProblem(BackupFault fault, std::uint64_t value, std::uint64_t count = 0,
                                          std::uint64_t record = 0, std::uint64_t at = 0, bool shortBlock = false)
{
    BackupProblem problem;
    problem.fault = fault;
    problem.value = value;
    problem.count = count;
    problem.record = record;
    problem.at = at;
    problem.shortBlock = shortBlock;
    return problem;
}

std::string blockCause(const std::optional<BackupProblem>& problem)
{
    return problem ? blockEnglish(*problem) : std::string();
}

std::optional<BackupProblem> loadBlock(std::span<const std::uint8_t> block, BlockBuffer& buffer,
                                       std::span<const std::uint8_t>& full)
{
    if (block.size() > BackupBlockSize)
        return blockProblem(BackupFault::BlockTooLarge, block.size());
    if (block.size() == BackupBlockSize) {
        full = block;
        return std::nullopt;
    }
    buffer.fill(0);
    std::copy(block.begin(), block.end(), buffer.begin());
    full = buffer;
    return std::nullopt;
}

// Checks a block loaded whole (4096 bytes) whose first `present` bytes were really there: the
// count, every length and every record must lie within them.
std::optional<BackupProblem> checkLoadedBlock(std::span<const std::uint8_t> full, std::size_t present = BackupBlockSize)
{
    const bool cut = present != BackupBlockSize;
    if (present < 2)
        return blockProblem(BackupFault::NoRecordCount, present);
    const std::size_t count = readU16Be(full, CountOffset);
    std::size_t at = 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (present - at < 2)
            return blockProblem(BackupFault::CountRunsPast, 0, count, i + 1, at, cut);
        const std::size_t length = readU16Be(full, at);
        if (present - at - 2 < length)
            return blockProblem(BackupFault::LengthRunsPast, length, count, i + 1, at, cut);
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::string checkBackupBlock(std::span<const std::uint8_t> block)
{
    BlockBuffer buffer;
    std::span<const std::uint8_t> full;
    if (auto problem = loadBlock(block, buffer, full))
        return blockCause(problem);
    return blockCause(checkLoadedBlock(full));
}

std::string decodeBackupBlock(std::span<const std::uint8_t> block, std::uint16_t recordSize,
                              const std::function<void(std::span<const std::uint8_t>)>& record)
{
    if (recordSize == 0 || recordSize > BackupMaxReadRecordSize)
        return "record size " + std::to_string(recordSize) + " outside 1.." + std::to_string(BackupMaxReadRecordSize);
    BlockBuffer buffer;
    std::span<const std::uint8_t> full;
    if (auto problem = loadBlock(block, buffer, full))
        return blockCause(problem);
    // Every count and length is checked before the first record is passed on.
    if (auto problem = checkLoadedBlock(full))
        return blockCause(problem);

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
    auto fail = [&](std::optional<BackupProblem> problem) {
        problem->file = std::string(volumeName);
        result.recordCounts.clear();
        result.error = problem->english();
        result.problem = std::move(problem);
        return result;
    };
    std::uint64_t needed = 0;
    for (const BackupDirectoryEntry& entry : directory.entries)
        needed += std::uint64_t{entry.blockCount} * BackupBlockSize;

    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const BackupDirectoryEntry& entry = directory.entries[i];
        // The entry and block a problem concerns; named only when something is wrong.
        const auto at = [&](std::optional<BackupProblem> problem, std::uint32_t b) {
            problem->entry = i;
            problem->entryPath = entry.path;
            problem->block = b + 1;
            problem->blocks = entry.blockCount;
            return problem;
        };
        if (entry.recordSize == 0 || entry.recordSize > BackupMaxRecordSize)
            return fail(at(blockProblem(BackupFault::RecordSizeOutOfRange, entry.recordSize), 0));
        std::uint64_t records = 0;
        for (std::uint32_t b = 0; b < entry.blockCount; ++b) {
            // Only the volume's last block may be short.
            const bool shortAllowed = offset + BackupBlockSize == needed;
            if (volumeSize < offset + BackupBlockSize && (!shortAllowed || volumeSize <= offset))
                return fail(at(blockProblem(BackupFault::VolumeEndsEarly, volumeSize, 0, 0, needed), b));
            const std::size_t present =
                static_cast<std::size_t>(std::min<std::uint64_t>(BackupBlockSize, volumeSize - offset));
            const std::span<const std::uint8_t> read = readBlock(offset);
            if (read.size() != present)
                return fail(at(blockProblem(BackupFault::BlockUnreadable, 0, 0, 0, offset), b));
            std::span<const std::uint8_t> block;
            if (auto problem = loadBlock(read, shortBuffer, block))
                return fail(at(std::move(problem), b));
            if (auto problem = checkLoadedBlock(block, present))
                return fail(at(std::move(problem), b));
            const std::uint64_t inBlock = backupBlockRecordCount(block);
            if (inBlock == 0)
                return fail(at(blockProblem(BackupFault::EmptyBlock, 0), b));
            if (checked)
                checked(i, block);
            records += inBlock;
            offset += present;
        }
        result.recordCounts.push_back(records);
    }
    if (volumeSize != offset)
        return fail(blockProblem(BackupFault::BytesAfterLastBlock, volumeSize - offset, 0, 0, offset));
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
    const auto refuse = [&](std::optional<BackupProblem> problem) {
        judgement.recordCounts.clear();
        judgement.error = problem->english();
        judgement.problem = std::move(problem);
        return judgement;
    };
    const auto fail = [&](std::string_view file, BackupFault fault, std::optional<std::size_t> entry = {},
                          std::uint64_t value = 0) {
        BackupProblem problem;
        problem.fault = fault;
        problem.file = std::string(file);
        problem.value = value;
        problem.entry = entry;
        if (entry)
            problem.entryPath = judgement.directory.entries[*entry].path;
        return refuse(std::move(problem));
    };
    BackupDirectoryParse parsed = parseBackupDirectory(directoryRecord, directoryName);
    if (!parsed.ok())
        return refuse(std::move(parsed.problem));
    judgement.directory = std::move(parsed.directory);
    const std::vector<BackupDirectoryEntry>& entries = judgement.directory.entries;

    std::optional<std::size_t> masterIndex;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string name = backupDataFileName(entries[i].path);
        if (name.empty())
            return fail(directoryName, BackupFault::NotADataFile, i);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (keys[k] == hostKey(name)) {
                judgement = fail(directoryName, BackupFault::OneFileTwice, i);
                judgement.problem->otherEntry = k;
                judgement.problem->otherPath = entries[k].path;
                judgement.error = judgement.problem->english();
                return judgement;
            }
        }
        keys.push_back(hostKey(name));
        if (isMasterFileName(name)) {
            if (entries[i].recordSize != MasterRecordSize)
                return fail(directoryName, BackupFault::MasterRecordSize, i, entries[i].recordSize);
            masterIndex = i;
        }
    }
    if (!masterIndex)
        return fail(directoryName, BackupFault::NoMasterFile);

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
    if (!check.ok())
        return refuse(std::move(check.problem));
    if (!master)
        return fail(volumeName, BackupFault::NoMasterRecord, masterIndex);
    if (const std::string version = masterVersionText(judgement.master); !acceptedDataVersion(version)) {
        judgement = fail(volumeName, BackupFault::DataVersionRefused, masterIndex);
        judgement.problem->text = version;
        judgement.error = judgement.problem->english();
        return judgement;
    }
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
