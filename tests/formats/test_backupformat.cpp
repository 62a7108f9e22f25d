#include "formats/backupformat.h"
#include "formats/masterrecord.h"
#include "platform/cp1252.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace talvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `count` records of `size` bytes; record i has the byte i+1 at each listed 1-based position.
Bytes records(std::size_t count, std::size_t size, std::initializer_list<std::size_t> nonzeroAt)
{
    Bytes bytes(count * size, 0);
    for (std::size_t i = 0; i < count; ++i)
        for (const std::size_t at : nonzeroAt)
            bytes[i * size + at - 1] = static_cast<std::uint8_t>(i + 1);
    return bytes;
}

std::uint16_t be16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint16_t countOfBlock(const Bytes& blocks, std::size_t block)
{
    return be16(blocks, block * BackupBlockSize);
}

Bytes decodeAll(const Bytes& blocks, std::uint16_t recordSize)
{
    Bytes out;
    for (std::size_t at = 0; at < blocks.size(); at += BackupBlockSize) {
        const std::span<const std::uint8_t> block(blocks.data() + at,
                                                  std::min<std::size_t>(BackupBlockSize, blocks.size() - at));
        EXPECT_EQ(decodeBackupBlock(block, recordSize, [&](auto r) { out.insert(out.end(), r.begin(), r.end()); }), "");
    }
    return out;
}

TEST(BackupSetNameTest, PrefixAndAtLeastFiveDigits)
{
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "KAS00000"},     {1, "KAS00001"},     {42, "KAS00042"},      {9999, "KAS09999"},
        {12345, "KAS12345"}, {65535, "KAS65535"}, {123456, "KAS123456"},
    };
    for (const auto& [number, name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(backupSetName(number), name);
        EXPECT_EQ(parseBackupSetName(name), number);
    }
}

TEST(BackupSetNameTest, OtherNamesAreNotSets)
{
    EXPECT_EQ(parseBackupSetName("kas00042"), 42u);
    for (const char* name : {"", "KAS", "KAS0042", "KAS00042X", "KAS0004 ", "XAS00042", "KAS-0042", "KAS99999999999"})
        EXPECT_FALSE(parseBackupSetName(name).has_value()) << name;
}

TEST(BackupLayoutTest, StoredLengthIsTheLastNonzeroPositionAtLeastThree)
{
    struct Case {
        std::size_t size;
        std::initializer_list<std::size_t> nonzeroAt;
        std::size_t expected;
    };
    const Case cases[] = {
        {81, {}, 3},
        {81, {1}, 3},
        {81, {3}, 3},
        {81, {4}, 4},
        {81, {2, 40}, 40},
        {2243, {2243}, 2243},
        {2243, {1, 1846}, 1846},
        {1, {}, 3},
        {2, {2}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(backupStoredLength(records(1, c.size, c.nonzeroAt)), c.expected) << c.size;

    // Every place of the last nonzero byte, inside a word and at its edges, with a low, a high
    // and a full byte there and nonzero bytes before it.
    for (const std::size_t size : {1, 7, 8, 9, 16, 17, 81}) {
        for (std::size_t last = 0; last < size; ++last) {  // 0-based place of the last nonzero byte
            for (const std::uint8_t value : {0x01, 0x80, 0xFF}) {
                Bytes record(size, 0);
                std::fill(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(last), std::uint8_t{0x55});
                record.at(last) = value;
                EXPECT_EQ(backupStoredLength(record), std::max<std::size_t>(last + 1, 3))
                    << "size " << size << ", last nonzero byte at " << last << ", value " << int{value};
            }
        }
    }
}

TEST(BackupLayoutTest, AllZeroRecordIsStoredWithThreeZeroBytes)
{
    const BackupFileLayout layout = layoutBackupFile(records(1, 81, {}), 81, 0);
    ASSERT_TRUE(layout.ok()) << layout.error;
    ASSERT_EQ(layout.blockCount, 1);
    ASSERT_EQ(layout.blocks.size(), BackupBlockSize);
    EXPECT_EQ(countOfBlock(layout.blocks, 0), 1);
    EXPECT_EQ(be16(layout.blocks, 2), 3);
    EXPECT_TRUE(std::all_of(layout.blocks.begin() + 4, layout.blocks.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(decodeAll(layout.blocks, 81), Bytes(81, 0));
}

TEST(BackupLayoutTest, OnlyFirstByteNonzeroIsStoredWithThreeBytes)
{
    const BackupFileLayout layout = layoutBackupFile(records(1, 81, {1}), 81, 0);
    ASSERT_TRUE(layout.ok());
    EXPECT_EQ(be16(layout.blocks, 2), 3);
    EXPECT_EQ(layout.blocks[4], 1);
    EXPECT_EQ(decodeAll(layout.blocks, 81), records(1, 81, {1}));
}

TEST(BackupLayoutTest, RecordsPerBlockFollowTheFullRecordSizeTest)
{
    struct Case {
        const char* name;
        Bytes contents;
        std::uint16_t recordSize;
        std::vector<std::uint16_t> countsPerBlock;
    };
    Bytes short1846 = records(2, 2243, {2243});
    std::fill(short1846.begin() + 1846, short1846.begin() + 2243, 0);
    short1846[1845] = 9;
    Bytes short1847 = short1846;
    short1847[1846] = 9;
    const Case cases[] = {
        {"2243 full, one per block", records(3, 2243, {2243}), 2243, {1, 1, 1}},
        {"2243 after a first record of 1846", short1846, 2243, {2}},
        {"2243 after a first record of 1847", short1847, 2243, {1, 1}},
        // Zero records take 5 bytes, yet the test reserves 2245: 3 + 370 × 5 = 1853, 1853 + 2245 > 4096.
        {"2243 all zero, 370 per block", records(371, 2243, {}), 2243, {370, 1}},
        {"81 full, 49 per block", records(50, 81, {81}), 81, {49, 1}},
        {"81 full, exactly 49", records(49, 81, {81}), 81, {49}},
        {"81 short, 803 per block", records(804, 81, {1}), 81, {803, 1}},
        {"4091, one per block", records(2, 4091, {4091}), 4091, {1, 1}},
        {"1 byte records", records(2000, 1, {1}), 1, {818, 818, 364}},
    };
    for (const Case& c : cases) {
        const BackupFileLayout layout = layoutBackupFile(c.contents, c.recordSize, 0);
        ASSERT_TRUE(layout.ok()) << c.name << ": " << layout.error;
        ASSERT_EQ(layout.blockCount, c.countsPerBlock.size()) << c.name;
        ASSERT_EQ(layout.blocks.size(), c.countsPerBlock.size() * BackupBlockSize) << c.name;
        for (std::size_t b = 0; b < c.countsPerBlock.size(); ++b)
            EXPECT_EQ(countOfBlock(layout.blocks, b), c.countsPerBlock[b]) << c.name << " block " << b;
        EXPECT_EQ(layout.recordCount, c.contents.size() / c.recordSize) << c.name;
        EXPECT_EQ(decodeAll(layout.blocks, c.recordSize), c.contents) << c.name;
    }
}

TEST(BackupLayoutTest, FullRecordOf2243IsStoredWhole)
{
    const BackupFileLayout layout = layoutBackupFile(records(1, 2243, {2243}), 2243, 0);
    ASSERT_TRUE(layout.ok());
    EXPECT_EQ(be16(layout.blocks, 2), 2243);
}

TEST(BackupLayoutTest, AbridgedFirstRecordKeepsFourteenBytes)
{
    const Bytes contents = records(60, 81, {1, 14, 15, 81});
    const BackupFileLayout layout = layoutBackupFile(contents, 81, 1);
    ASSERT_TRUE(layout.ok());
    EXPECT_EQ(be16(layout.blocks, 2), 14);
    EXPECT_EQ(be16(layout.blocks, 2 + 2 + 14), 81);  // only the file's first record is abridged
    // The short first record leaves room for one more: 3 + 16 + 49 × 83 = 4086, and 4086 + 83 > 4096.
    EXPECT_EQ(countOfBlock(layout.blocks, 0), 50);
    EXPECT_EQ(countOfBlock(layout.blocks, 1), 10);
    EXPECT_EQ(be16(layout.blocks, BackupBlockSize + 2), 81);  // a new block does not abridge again

    Bytes expected = contents;
    std::fill(expected.begin() + 14, expected.begin() + 81, 0);
    EXPECT_EQ(decodeAll(layout.blocks, 81), expected);
}

TEST(BackupLayoutTest, SingleAbridgedRecordOfKassedat)
{
    const BackupFileLayout layout = layoutBackupFile(records(1, 81, {1, 20, 81}), 81, 1);
    ASSERT_TRUE(layout.ok());
    EXPECT_EQ(layout.blockCount, 1);
    EXPECT_EQ(countOfBlock(layout.blocks, 0), 1);
    EXPECT_EQ(be16(layout.blocks, 2), 14);
    EXPECT_EQ(decodeAll(layout.blocks, 81), records(1, 81, {1}));
}

TEST(BackupLayoutTest, EmptyFileHasNoBlockButCountsInTheDivisor)
{
    const BackupFileLayout layout = layoutBackupFile({}, 266, 0);
    ASSERT_TRUE(layout.ok());
    EXPECT_EQ(layout.blockCount, 0);
    EXPECT_TRUE(layout.blocks.empty());
    EXPECT_EQ(layout.recordCount, 0u);

    const std::uint64_t counts[] = {1, 0, 99};
    EXPECT_EQ(backupProgressDivisor(counts), 1);
    const std::uint64_t hundred[] = {99, 0};
    EXPECT_EQ(backupProgressDivisor(hundred), 1);
    const std::uint64_t twoHundred[] = {199, 0};
    EXPECT_EQ(backupProgressDivisor(twoHundred), 2);
}

TEST(BackupLayoutTest, ProgressDivisorBounds)
{
    const std::pair<std::vector<std::uint64_t>, std::optional<std::uint16_t>> cases[] = {
        {{}, 1},
        {{0}, 1},
        {{5, 5}, 1},
        {{1000}, 10},
        {{6553599}, 65535},
        {{6553500, 99}, 65535},
        {{6553600}, std::nullopt},
        {{6553599, 1}, std::nullopt},
    };
    for (const auto& [counts, expected] : cases)
        EXPECT_EQ(backupProgressDivisor(counts), expected) << (counts.empty() ? 0 : counts[0]);
}

TEST(BackupLayoutTest, RefusesWhatCannotBeLaidOut)
{
    struct Case {
        Bytes contents;
        std::uint16_t recordSize;
        const char* cause;
    };
    const Case cases[] = {
        {{}, 0, "record size 0 outside 1..4091"},
        {Bytes(4092), 4092, "record size 4092 outside 1..4091"},
        {Bytes(82), 81, "size 82 bytes is not a multiple of the record size 81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        const BackupFileLayout layout = layoutBackupFile(c.contents, c.recordSize, 0);
        EXPECT_FALSE(layout.ok());
        EXPECT_TRUE(layout.blocks.empty());
        EXPECT_NE(layout.error.find(c.cause), std::string::npos) << layout.error;
    }
}

// ---- Blocks ----------------------------------------------------------------------------------

// The builder passes the volume on one block at a time and gives the bytes buildBackupSet gives.
TEST(BackupLayoutTest, TheSetBuilderPassesTheVolumeOnBlockByBlock)
{
    const Bytes master = records(3, 2243, {1, 2243});
    const Bytes bookings = records(120, 81, {1, 81});
    Bytes volume;
    std::size_t blocks = 0;
    BackupSetBuilder builder(7, [&](std::span<const std::uint8_t> block) {
        EXPECT_EQ(block.size(), BackupBlockSize);
        ++blocks;
        volume.insert(volume.end(), block.begin(), block.end());
    });
    ASSERT_EQ(builder.beginFile("\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0), "");
    EXPECT_NE(builder.beginFile("\\B", 1, 0).find("the file before it is not ended"), std::string::npos);
    for (std::size_t at = 0; at < master.size(); at += 2243)
        ASSERT_EQ(builder.addRecord(std::span(master).subspan(at, 2243)), "");
    ASSERT_EQ(builder.endFile(), "");
    EXPECT_EQ(blocks, 3u);  // a block is passed on as soon as it is full
    ASSERT_EQ(builder.beginFile("\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1), "");
    BackupDirectoryBytes directory{};
    EXPECT_NE(builder.finish(directory).find("not ended"), std::string::npos);
    for (std::size_t at = 0; at < bookings.size(); at += 81)
        ASSERT_EQ(builder.addRecord(std::span(bookings).subspan(at, 81)), "");
    ASSERT_EQ(builder.endFile(), "");
    ASSERT_EQ(builder.finish(directory), "");

    const std::vector<BackupSource> sources = {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master},
                                               {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1, bookings}};
    const BackupSetFiles whole = buildBackupSet(sources, 7);
    ASSERT_TRUE(whole.ok()) << whole.error;
    EXPECT_EQ(directory, whole.directory);
    EXPECT_EQ(volume, whole.volume);

    BackupSetBuilder refusing(0, [](std::span<const std::uint8_t>) {});
    ASSERT_EQ(refusing.beginFile("\\A.DAT", 81, 0), "");
    EXPECT_NE(refusing.addRecord(std::span(bookings).first(10)).find("(\\A.DAT): record of 10 bytes, 81 expected"),
              std::string::npos);
}

Bytes block(std::initializer_list<std::uint16_t> words)
{
    Bytes b;
    for (const std::uint16_t w : words) {
        b.push_back(static_cast<std::uint8_t>(w >> 8));
        b.push_back(static_cast<std::uint8_t>(w & 0xFF));
    }
    return b;
}

Bytes fullBlock(Bytes start)
{
    start.resize(BackupBlockSize, 0);
    return start;
}

TEST(BackupBlockTest, DamagedBlocksYieldNoRecordAtAll)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint16_t recordSize;
        const char* cause;
    };
    Bytes zeroLength2048 = fullBlock(block({2048}));
    Bytes zeroLength2047 = fullBlock(block({2047}));
    const Case cases[] = {
        {"length past the end", fullBlock(block({1, 4093})), 10,
         "record 1 of 1 at byte 2: stored length 4093 runs past the block end"},
        {"second length past the end", fullBlock({0, 2, 0, 3, 1, 2, 3, 0x0F, 0xFF}), 10,
         "record 2 of 2 at byte 7: stored length 4095"},
        {"count past the end", zeroLength2048, 10, "record count 2048 runs past the block end"},
        {"count 65535", fullBlock(block({65535})), 10, "record count 65535 runs past the block end"},
        {"record size 0", fullBlock(block({1, 3})), 0, "record size 0 outside 1..64512"},
        {"record size 64513", fullBlock(block({1, 3})), 64513, "record size 64513 outside"},
        {"block too large", Bytes(BackupBlockSize + 1), 10, "block of 4097 bytes"},
    };
    for (const Case& c : cases) {
        int seen = 0;
        const std::string cause = decodeBackupBlock(c.bytes, c.recordSize, [&](auto) { ++seen; });
        EXPECT_NE(cause.find(c.cause), std::string::npos) << c.name << ": " << cause;
        EXPECT_EQ(seen, 0) << c.name;
        if (c.recordSize == 10) {  // the block itself is at fault, whatever the record size
            EXPECT_EQ(checkBackupBlock(c.bytes), cause) << c.name;
        }
    }
    EXPECT_EQ(checkBackupBlock(zeroLength2047), "");
    EXPECT_EQ(checkBackupBlock(block({1, 5})), "");  // short: the missing bytes count as zeros
    int seen = 0;
    EXPECT_EQ(decodeBackupBlock(zeroLength2047, 10, [&](auto) { ++seen; }), "");
    EXPECT_EQ(seen, 2047);
    EXPECT_EQ(decodeBackupBlock(fullBlock(block({1, 4092})), 10, [](auto) {}), "");  // reaches the end exactly
}

TEST(BackupBlockTest, StoredLengthOverRecordSizeKeepsTheFirstRecordSizeBytes)
{
    Bytes b = block({1, 10});
    for (std::uint8_t i = 1; i <= 10; ++i)
        b.push_back(i);
    std::vector<Bytes> out;
    ASSERT_EQ(decodeBackupBlock(fullBlock(b), 4, [&](auto r) { out.emplace_back(r.begin(), r.end()); }), "");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Bytes{1, 2, 3, 4}));
}

TEST(BackupBlockTest, ShortBlockDecodesWhatIsThereWithTheRestCleared)
{
    // Count 2: the first record is complete, the second's length and bytes are cut off.
    Bytes b = block({2, 5});
    b.insert(b.end(), {7, 7, 7});  // only 3 of the 5 stored bytes arrived
    std::vector<Bytes> out;
    ASSERT_EQ(decodeBackupBlock(b, 6, [&](auto r) { out.emplace_back(r.begin(), r.end()); }), "");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (Bytes{7, 7, 7, 0, 0, 0}));
    EXPECT_EQ(out[1], Bytes(6, 0));

    int seen = 0;
    EXPECT_EQ(decodeBackupBlock({}, 6, [&](auto) { ++seen; }), "");
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(backupBlockRecordCount(Bytes{1}), 0);
    EXPECT_EQ(backupBlockRecordCount(Bytes{1, 2}), 0x0102);
}

// ---- Directory and whole sets ----------------------------------------------------------------

struct DataFile {
    std::string path;
    std::uint16_t recordSize;
    std::uint8_t abridged;
    Bytes contents;
};

std::vector<DataFile> tableFiles()
{
    Bytes master(MasterRecordSize, 0);
    master[MasterField::DataVersion] = 3;
    master[MasterField::DataVersion + 1] = '4';
    master[MasterField::DataVersion + 2] = '.';
    master[MasterField::DataVersion + 3] = '3';
    master[MasterRecordSize - 1] = 1;
    return {
        {"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master},
        {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1, records(120, 81, {1, 30, 81})},
        {"\\VOVOVAV\\KASSE\\KASSEDAT.IX1", 345, 1, records(3, 345, {2, 345})},
        {"\\VOVOVAV\\KASSE\\PP.DAT", 1198, 0, records(2, 1198, {})},
        {"\\VOVOVAV\\KASSE\\ERRTEXT.DAT", 266, 0, {}},
    };
}

BackupSetFiles buildFrom(const std::vector<DataFile>& files, std::uint32_t stamp = 0)
{
    std::vector<BackupSource> sources;
    for (const DataFile& f : files)
        sources.push_back({f.path, f.recordSize, f.abridged, f.contents});
    return buildBackupSet(sources, stamp);
}

TEST(BackupDirectoryTest, SerializeAndParseRoundTrip)
{
    BackupDirectory directory;
    directory.stamp = 0x01020304;
    directory.progressDivisor = 0x0506;
    directory.entries = {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 0, 2243, 1}, {std::string(40, 'p'), 1, 4091, 0xFFFF}};
    BackupDirectoryBytes bytes{};
    ASSERT_EQ(serializeBackupDirectory(directory, bytes), "");
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[1], 0x04);  // stamp, little-endian
    EXPECT_EQ(bytes[4], 0x01);
    EXPECT_EQ(bytes[6], 0x06);
    EXPECT_EQ(bytes[7], 0x05);
    EXPECT_EQ(bytes[8 + 1], 24);  // path length of entry 1
    EXPECT_EQ(bytes[8 + 44], 2243 & 0xFF);
    EXPECT_EQ(bytes[8 + 45], 2243 >> 8);
    EXPECT_EQ(bytes[8 + 48 + 43], 1);  // abridged flag of entry 2
    EXPECT_TRUE(std::all_of(bytes.begin() + 8 + 2 * 48, bytes.end(), [](std::uint8_t b) { return b == 0; }));

    const BackupDirectoryParse parsed = parseBackupDirectory(bytes, "KAS00001.W01");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.directory.stamp, directory.stamp);
    EXPECT_EQ(parsed.directory.progressDivisor, directory.progressDivisor);
    ASSERT_EQ(parsed.directory.entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(parsed.directory.entries[i].path, directory.entries[i].path);
        EXPECT_EQ(parsed.directory.entries[i].firstRecordAbridged, directory.entries[i].firstRecordAbridged);
        EXPECT_EQ(parsed.directory.entries[i].recordSize, directory.entries[i].recordSize);
        EXPECT_EQ(parsed.directory.entries[i].blockCount, directory.entries[i].blockCount);
    }
}

TEST(BackupDirectoryTest, DamagedDirectoriesAreRefused)
{
    BackupDirectoryBytes good{};
    BackupDirectory directory;
    directory.entries = {{"\\VOVOVAV\\KASSE\\A.DAT", 0, 81, 1}, {"\\VOVOVAV\\KASSE\\B.DAT", 0, 81, 1}};
    ASSERT_EQ(serializeBackupDirectory(directory, good), "");
    const std::size_t entry2 = 8 + 48;

    struct Case {
        const char* name;
        std::size_t size;
        std::vector<std::pair<std::size_t, std::uint8_t>> changes;
        const char* cause;
    };
    const Case cases[] = {
        {"short", 2407, {}, "directory of 2407 bytes, 2408 expected"},
        {"count 51", 2408, {{0, 51}}, "file count 51 exceeds 50"},
        {"path length 41", 2408, {{entry2 + 1, 41}}, "entry 2: path length 41 exceeds 40"},
        {"drive letter", 2408, {{entry2 + 3, ':'}}, "entry 2 (\\:OVOVAV\\KASSE\\B.DAT): unsafe path: drive letter"},
        {"climbing", 2408, {{entry2 + 3, '.'}, {entry2 + 4, '.'}, {entry2 + 5, '\\'}}, "unsafe path"},
        {"empty path", 2408, {{entry2 + 1, 0}}, "empty path"},
        {"record size 0", 2408, {{entry2 + 44, 0}, {entry2 + 45, 0}}, "record size 0 outside 1..4091"},
        {"record size 4092", 2408, {{entry2 + 44, 0xFC}, {entry2 + 45, 0x0F}}, "record size 4092 outside 1..4091"},
        {"record size 64512", 2408, {{entry2 + 44, 0x00}, {entry2 + 45, 0xFC}}, "record size 64512"},
    };
    for (const Case& c : cases) {
        Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.size));
        for (const auto& [at, value] : c.changes)
            bytes[at] = value;
        const BackupDirectoryParse parsed = parseBackupDirectory(bytes, "X/KAS00003.W01");
        EXPECT_FALSE(parsed.ok()) << c.name;
        EXPECT_TRUE(parsed.directory.entries.empty()) << c.name;
        EXPECT_EQ(parsed.error.rfind("X/KAS00003.W01: ", 0), 0u) << parsed.error;
        EXPECT_NE(parsed.error.find(c.cause), std::string::npos) << c.name << ": " << parsed.error;
    }
}

// Every refusal of a set carries its problem: the English of the error, and a German form naming
// the data file (or the set's directory) and what is wrong with it, as the installer shows it.
TEST(BackupSetTest, EveryRefusalSaysItsProblemInGermanToo)
{
    using Files = std::vector<DataFile>;
    struct Case {
        const char* name;
        std::function<void(Files&)> files;
        std::function<void(BackupDirectoryBytes&, Bytes&)> damage;
        BackupFault fault;
        const char* german;  // UTF-8
    };
    const auto asBuilt = [](Files&) {};
    const auto intact = [](BackupDirectoryBytes&, Bytes&) {};
    const auto version = [](const char* text) {
        return [text](Files& f) { std::copy(text, text + 3, f[0].contents.begin() + MasterField::DataVersion + 1); };
    };
    const Case cases[] = {
        {"one file twice",
         [](Files& f) {
             f.push_back({"\\VOVOVAV\\KASSE\\kassedat.dat", 81, 0, {}});
         },
         intact, BackupFault::OneFileTwice,
         "Verzeichnis KAS00003.W01 der Datensicherung: die Einträge 2 (\\VOVOVAV\\KASSE\\KASSEDAT.DAT) und 6 "
         "(\\VOVOVAV\\KASSE\\kassedat.dat) sind auf dem Laufwerk eine Datei"},
        {"no master file", [](Files& f) { f.erase(f.begin()); }, intact, BackupFault::NoMasterFile,
         "Verzeichnis KAS00003.W01 der Datensicherung: die Datensicherung enthält keine Stammdatei STAMM.DAT"},
        {"a master file without records", [](Files& f) { f[0].contents.clear(); }, intact, BackupFault::NoMasterRecord,
         "Datei STAMM.DAT der Datensicherung: sie enthält keinen Satz"},
        {"data of version 3.9", version("3.9"), intact, BackupFault::DataVersionRefused,
         "Datei STAMM.DAT der Datensicherung: ihre Daten haben die Version „3.9“, die dieses Setup nicht übernimmt"},
        {"an unsafe path", asBuilt, [](BackupDirectoryBytes& d, Bytes&) { d[8 + 48 + 3] = ':'; },
         BackupFault::UnsafePath,
         "Verzeichnis KAS00003.W01 der Datensicherung: Eintrag 2 nennt den unzulässigen Pfad "
         "\\:OVOVAV\\KASSE\\KASSEDAT.DAT"},
        {"a path too long", asBuilt, [](BackupDirectoryBytes& d, Bytes&) { d[8 + 48 + 1] = 41; },
         BackupFault::PathTooLong,
         "Verzeichnis KAS00003.W01 der Datensicherung: Eintrag 2 hat einen Pfad von 41 Zeichen, höchstens 40 sind "
         "möglich"},
        {"a record size out of range", asBuilt,
         [](BackupDirectoryBytes& d, Bytes&) {
             d[8 + 48 + 44] = 0;
             d[8 + 48 + 45] = 0;
         },
         BackupFault::RecordSizeOutOfRange,
         "Datei KASSEDAT.DAT der Datensicherung: die Satzlänge 0 liegt nicht zwischen 1 und 4091"},
        {"a block that cannot be read", asBuilt, [](BackupDirectoryBytes&, Bytes& v) { v.clear(); },
         BackupFault::BlockUnreadable, "Datei STAMM.DAT der Datensicherung: Block 1 von 1 kann nicht gelesen werden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files files = tableFiles();
        c.files(files);
        BackupSetFiles set = buildFrom(files);
        ASSERT_TRUE(set.ok()) << set.error;
        Bytes volume = set.volume;
        const std::uint64_t size = volume.size();
        c.damage(set.directory, volume);
        // A reader that gives what the volume holds: nothing where it was taken away.
        const auto read = [&](std::uint64_t offset) {
            if (offset >= volume.size())
                return std::span<const std::uint8_t>();
            return std::span<const std::uint8_t>(volume).subspan(
                offset, std::min<std::size_t>(BackupBlockSize, volume.size() - offset));
        };
        const BackupSetJudgement judged = judgeBackupSet(set.directory, "KAS00003.W01", size, read, "KAS00003.001");
        ASSERT_FALSE(judged.ok());
        ASSERT_TRUE(judged.problem.has_value()) << judged.error;
        EXPECT_EQ(judged.problem->fault, c.fault) << judged.error;
        EXPECT_EQ(judged.problem->english(), judged.error);
        EXPECT_EQ(fromCp1252(judged.problem->german()), c.german) << judged.error;
    }
}

TEST(BackupSetTest, BuildCheckAndReadBackTheTableFiles)
{
    const std::vector<DataFile> files = tableFiles();
    const BackupSetFiles set = buildFrom(files, 77);
    ASSERT_TRUE(set.ok()) << set.error;
    EXPECT_EQ(buildFrom(files, 77).volume, set.volume);  // deterministic
    EXPECT_EQ(buildFrom(files, 77).directory, set.directory);

    const BackupDirectoryParse parsed = parseBackupDirectory(set.directory, "KAS00000.W01");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.directory.stamp, 77u);
    EXPECT_EQ(parsed.directory.progressDivisor, 1);  // 1 + 120 + 3 + 2 + 1 = 127
    const std::vector<std::uint16_t> blocks = {1, 3, 1, 1, 0};
    ASSERT_EQ(parsed.directory.entries.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(parsed.directory.entries[i].path, files[i].path);
        EXPECT_EQ(parsed.directory.entries[i].blockCount, blocks[i]) << files[i].path;
    }
    EXPECT_EQ(set.volume.size(), 6 * BackupBlockSize);

    const BackupVolumeCheck check = checkBackupVolume(parsed.directory, set.volume, "KAS00000.001");
    ASSERT_TRUE(check.ok()) << check.error;
    EXPECT_EQ(check.recordCounts, (std::vector<std::uint64_t>{1, 120, 3, 2, 0}));

    for (std::size_t i = 0; i < files.size(); ++i) {
        Bytes expected = files[i].contents;
        if (files[i].abridged && !expected.empty())
            std::fill(expected.begin() + 14, expected.begin() + files[i].recordSize, 0);
        EXPECT_EQ(backupEntryContents(parsed.directory, set.volume, i), expected) << files[i].path;
    }
}

TEST(BackupSetTest, RefusesWhatTheDirectoryCannotHold)
{
    std::vector<DataFile> many(51, DataFile{"\\a", 10, 0, {}});
    struct Case {
        const char* name;
        std::vector<DataFile> files;
        const char* cause;
    };
    const Case cases[] = {
        {"51 files", many, "51 files, at most 50"},
        {"path of 41", {{"\\" + std::string(40, 'x'), 10, 0, {}}}, "path of 41 characters, at most 40"},
        {"drive letter", {{"C:\\x", 10, 0, {}}}, "unsafe path"},
        {"climbing", {{"\\..\\x", 10, 0, {}}}, "unsafe path"},
        {"record size", {{"\\x", 5000, 0, {}}}, "file 1 (\\x): record size 5000"},
        {"partial record", {{"\\x", 10, 0, Bytes(15)}}, "not a multiple"},
    };
    for (const Case& c : cases) {
        const BackupSetFiles set = buildFrom(c.files);
        EXPECT_FALSE(set.ok()) << c.name;
        EXPECT_TRUE(set.volume.empty()) << c.name;
        EXPECT_NE(set.error.find(c.cause), std::string::npos) << c.name << ": " << set.error;
    }
}

TEST(BackupSetTest, VolumeChecksFindShortAndDamagedVolumes)
{
    const BackupSetFiles set = buildFrom(tableFiles());
    ASSERT_TRUE(set.ok());
    const BackupDirectoryParse parsed = parseBackupDirectory(set.directory, "KAS00000.W01");
    ASSERT_TRUE(parsed.ok());

    struct Case {
        const char* name;
        Bytes volume;
        const char* cause;
    };
    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes v = set.volume;
        v[at] = value;
        return v;
    };
    // The last block (PP.DAT: two records stored with 3 bytes each) cut inside its second record.
    Bytes shortLast(set.volume.begin(), set.volume.end() - BackupBlockSize + 9);
    Bytes oneBlockLess(set.volume.begin(), set.volume.end() - BackupBlockSize);
    Bytes trailing = set.volume;
    trailing.push_back(0);
    Bytes empty1 = set.volume;
    std::fill(empty1.begin() + BackupBlockSize, empty1.begin() + 2 * BackupBlockSize, 0);
    const Case cases[] = {
        {"short last block", shortLast, "entry 4 (\\VOVOVAV\\KASSE\\PP.DAT), block 1 of 1: record 2 of 2"},
        {"one block less", oneBlockLess, "the directory announces 24576 bytes"},
        {"trailing byte", trailing, "1 bytes follow the last block"},
        {"count past the end", changed(BackupBlockSize, 0x7F),
         "entry 2 (\\VOVOVAV\\KASSE\\KASSEDAT.DAT), block 1 of 3: record count"},
        {"block without records", empty1, "block 1 of 3: the block holds no record"},
    };
    for (const Case& c : cases) {
        const BackupVolumeCheck check = checkBackupVolume(parsed.directory, c.volume, "W/KAS00000.001");
        EXPECT_FALSE(check.ok()) << c.name;
        EXPECT_EQ(check.error.rfind("W/KAS00000.001: ", 0), 0u) << check.error;
        EXPECT_NE(check.error.find(c.cause), std::string::npos) << c.name << ": " << check.error;
    }
}

TEST(BackupSetTest, ReadingAShortVolumeGivesWhatARestoreWouldWrite)
{
    const std::vector<DataFile> files = {{"\\a", 81, 0, records(60, 81, {81})}};
    const BackupSetFiles set = buildFrom(files);
    ASSERT_TRUE(set.ok());
    const BackupDirectoryParse parsed = parseBackupDirectory(set.directory, "KAS00000.W01");
    ASSERT_TRUE(parsed.ok());
    // The second block (11 records) is cut after its count and two records.
    const Bytes cut(set.volume.begin(), set.volume.begin() + BackupBlockSize + 2 + 2 * 83);
    const Bytes contents = backupEntryContents(parsed.directory, cut, 0);
    ASSERT_EQ(contents.size(), 60u * 81);
    EXPECT_TRUE(std::equal(contents.begin(), contents.begin() + 51 * 81, files[0].contents.begin()));
    EXPECT_TRUE(std::all_of(contents.begin() + 51 * 81, contents.end(), [](std::uint8_t b) { return b == 0; }));
    // Without any byte of the second block nothing more comes back.
    const Bytes firstOnly(set.volume.begin(), set.volume.begin() + BackupBlockSize);
    EXPECT_EQ(backupEntryContents(parsed.directory, firstOnly, 0).size(), 49u * 81);
}

// A volume may end inside its last block while that block's records are all there; the block is
// passed on padded with zeros. Ending inside a record, or inside an earlier block, stays damage.
TEST(BackupSetTest, AShortLastBlockPassesOnlyWithItsRecordsWhole)
{
    const std::vector<DataFile> files = {{"\\a", 81, 0, records(60, 81, {81})}};
    const BackupSetFiles set = buildFrom(files);
    ASSERT_TRUE(set.ok());
    const BackupDirectoryParse parsed = parseBackupDirectory(set.directory, "KAS00000.W01");
    ASSERT_TRUE(parsed.ok());
    const std::size_t secondBlockUsed = 2 + 11 * 83;
    struct Case {
        const char* name;
        std::size_t size;
        bool ok;
    } cases[] = {
        {"whole", 2 * BackupBlockSize, true},
        {"cut after the last record", BackupBlockSize + secondBlockUsed, true},
        {"cut inside the last record", BackupBlockSize + secondBlockUsed - 1, false},
        {"cut inside the count", BackupBlockSize + 1, false},
        {"the last block missing", BackupBlockSize, false},
        {"cut inside the first block", BackupBlockSize - 1, false},
    };
    for (const Case& c : cases) {
        const Bytes volume(set.volume.begin(), set.volume.begin() + static_cast<std::ptrdiff_t>(c.size));
        std::uint64_t passed = 0;
        const BackupVolumeCheck check = checkBackupVolume(
            parsed.directory, volume.size(),
            [&](std::uint64_t offset) {
                return std::span<const std::uint8_t>(volume).subspan(
                    offset, std::min<std::size_t>(BackupBlockSize, volume.size() - offset));
            },
            "KAS00000.001",
            [&](std::size_t, std::span<const std::uint8_t> block) {
                EXPECT_EQ(block.size(), BackupBlockSize) << c.name;
                forEachStoredRecord(block, 81, [&](auto) { ++passed; });
            });
        EXPECT_EQ(check.ok(), c.ok) << c.name << ": " << check.error;
        if (c.ok) {
            EXPECT_EQ(check.recordCounts, std::vector<std::uint64_t>{60}) << c.name;
            EXPECT_EQ(passed, 60u) << c.name;
        }
        // The volume in memory is judged alike.
        EXPECT_EQ(checkBackupVolume(parsed.directory, volume, "KAS00000.001").ok(), c.ok) << c.name;
    }
}

// Names of a backup folder as the inventory reads them.
TEST(BackupSetNameTest, FolderNamesGiveNumberAndKind)
{
    struct Case {
        const char* name;
        std::optional<std::uint16_t> number;
        char kind;
    } cases[] = {
        {"KAS00042.001", 42, '0'},         {"kas00007.w01", 7, 'W'},          {"KAS65535.S01", 65535, 'S'},
        {"KAS00001X", std::nullopt, 0},    {"KAS65536.001", std::nullopt, 0}, {"KAS0004a.001", std::nullopt, 0},
        {"KAB00042.001", std::nullopt, 0}, {"KAS.TXT", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const std::optional<BackupFileName> name = parseBackupFileName(c.name);
        ASSERT_EQ(name.has_value(), c.number.has_value()) << c.name;
        if (name) {
            EXPECT_EQ(name->number, *c.number) << c.name;
            EXPECT_EQ(name->kind, c.kind) << c.name;
        }
    }
}

TEST(BackupCounterTest, SixLittleEndianIntegers)
{
    BackupCounterRecord record;
    record.setCounter = 3;
    record.history = {-1, 0x01020304, 0, 7, -2147483647 - 1};
    const auto bytes = encodeBackupCounterRecord(record);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[4], 0xFF);
    EXPECT_EQ(bytes[8], 0x04);
    EXPECT_EQ(bytes[11], 0x01);
    BackupCounterRecord back;
    ASSERT_EQ(decodeBackupCounterRecord(bytes, back), "");
    EXPECT_EQ(back.setCounter, 3);
    EXPECT_EQ(back.history, record.history);

    BackupCounterRecord untouched;
    untouched.setCounter = 9;
    EXPECT_NE(decodeBackupCounterRecord(std::span(bytes).first(23), untouched), "");
    EXPECT_EQ(untouched.setCounter, 9);
}

}  // namespace
}  // namespace talvo
