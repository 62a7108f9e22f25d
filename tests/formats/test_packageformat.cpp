#include "formats/packageformat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
    return bytes;
}

PackageFiles build(const std::vector<std::pair<std::string, Bytes>>& files)
{
    std::vector<PackageSource> sources;
    for (const auto& [path, contents] : files)
        sources.push_back({path, contents});
    return buildPackage(sources);
}

void appendBlock(Bytes& data, std::uint16_t length, std::size_t contentBytes)
{
    data.push_back(static_cast<std::uint8_t>(length & 0xFF));
    data.push_back(static_cast<std::uint8_t>(length >> 8));
    data.insert(data.end(), contentBytes, 0x5A);
}

TEST(PackageDirectoryTest, SerializeAndParseRoundTrip)
{
    PackageDirectory directory;
    directory.entries = {{"\\VOVOVAV\\TDB\\text.txt", 1}, {"", 0}, {std::string(60, 'P'), 0x1234}};
    PackageDirectoryBytes bytes{};
    ASSERT_EQ(serializePackageDirectory(directory, bytes), "");
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 21);  // path length of entry 1
    EXPECT_EQ(bytes[1 + 2 * 63 + 61], 0x34);  // block count of entry 3, low byte first
    EXPECT_EQ(bytes[1 + 2 * 63 + 62], 0x12);

    const PackageDirectoryParse parsed = parsePackageDirectory(bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.directory.entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parsed.directory.entries[i].path, directory.entries[i].path);
        EXPECT_EQ(parsed.directory.entries[i].blockCount, directory.entries[i].blockCount);
    }
}

TEST(PackageDirectoryTest, DamagedDirectoriesAreRefused)
{
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t offset;
        std::uint8_t value;
        const char* cause;
    };
    const Case cases[] = {
        {"short record", 1890, 0, 1, "directory of 1890 bytes, 1891 expected"},
        {"count 31", 1891, 0, 31, "entry count 31 exceeds 30"},
        {"count 255", 1891, 0, 255, "entry count 255 exceeds 30"},
        {"path length 61", 1891, 1 + 63, 61, "entry 2: path length 61 exceeds 60"},
    };
    for (const Case& c : cases) {
        Bytes bytes(c.size, 0);
        bytes[0] = 2;
        bytes[c.offset] = c.value;
        const PackageDirectoryParse parsed = parsePackageDirectory(bytes, "D/t_alvoD.000");
        EXPECT_FALSE(parsed.ok()) << c.name;
        EXPECT_EQ(parsed.error.rfind("D/t_alvoD.000: ", 0), 0u) << parsed.error;
        EXPECT_NE(parsed.error.find(c.cause), std::string::npos) << c.name << ": " << parsed.error;
    }
}

TEST(PackageDirectoryTest, EntriesPastTheCountAreNotRead)
{
    Bytes bytes(PackageDirectorySize + 10, 0xFF);  // bytes after the record are not part of it
    bytes[0] = 1;
    bytes[1] = 1;
    const PackageDirectoryParse parsed = parsePackageDirectory(bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.directory.entries.size(), 1u);
    EXPECT_EQ(parsed.directory.entries[0].blockCount, 0xFFFF);
}

TEST(PackagePathTest, OnlyPathsBelowTheDriveRootPass)
{
    struct Case {
        std::string path;
        bool safe;
    };
    const Case cases[] = {
        {"\\VOVOVAV\\TDB\\text.txt", true},
        {"VOVOVAV\\LIESMICH.TXT", true},
        {"/VOVOVAV/TDB/x", true},
        {"\\\\VOVOVAV\\\\x", true},
        {"\\VOVOVAV\\a..b", true},
        {"\\VOVOVAV\\...", false},  // Windows drops trailing dots: no name is left
        {"\\VOVOVAV\\CONSOLE.TXT", true},
        {"\\VOVOVAV\\COM0", true},
        {"\\VOVOVAV\\LPT10.TXT", true},
        {"\\VOVOVAV\\.profil", true},
        {"\\VOVOVAV\\CON", false},
        {"\\VOVOVAV\\NUL.TXT", false},
        {"\\VOVOVAV\\aux", false},
        {"\\VOVOVAV\\Com1.dat", false},
        {"\\VOVOVAV\\LPT9", false},
        {"\\VOVOVAV\\PRN \\x", false},
        {"\\VOVOVAV\\KASSE\\STAMM.DAT.", false},
        {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT ", false},
        {"\\VOVOVAV\\TDB.\\x", false},
        {"\\VOVOVAV\\Ratgeber f\xFCr Vereinsbuchf\xFChrung.pdf", true},
        {"", false},
        {"C:\\VOVOVAV\\x", false},
        {"C:x", false},
        {"\\VOVOVAV\\a:b", false},
        {"\\..\\x", false},
        {"\\VOVOVAV\\..\\..\\x", false},
        {"VOVOVAV/../x", false},
        {"..", false},
        {"\\.\\x", false},
        {"\\VOVOVAV\\.", false},
        {"\\VOVOVAV\\", false},
        {"\\VOVOVAV/", false},
        {std::string("\\a\0b", 4), false},
        {"\\a\tb", false},
        {"\\a\x1F", false},
        {"\\a\x7F", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(packagePathError(c.path).empty(), c.safe) << "[" << c.path << "] " << packagePathError(c.path);
}

TEST(PackageBuildTest, FilesAreSplitIntoBlocksOfAtMost16384Bytes)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> blocks;
    };
    const Case cases[] = {
        {0, {}}, {1, {1}}, {16383, {16383}}, {16384, {16384}}, {16385, {16384, 1}}, {40000, {16384, 16384, 7232}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const Bytes contents = pattern(c.size, 7);
        const PackageFiles files = build({{"\\VOVOVAV\\f", contents}});
        ASSERT_TRUE(files.ok()) << files.error;
        EXPECT_EQ(files.directory[1 + 61], c.blocks.size()) << c.size;
        std::size_t offset = 0;
        for (const std::size_t length : c.blocks) {
            ASSERT_LE(offset + 2, files.data.size());
            EXPECT_EQ(files.data[offset] | (files.data[offset + 1] << 8), static_cast<int>(length)) << c.size;
            offset += 2 + length;
        }
        EXPECT_EQ(offset, files.data.size()) << c.size;
    }
}

TEST(PackageBuildTest, BuildThenCheckGivesBackEveryFile)
{
    const std::vector<std::pair<std::string, Bytes>> input = {
        {"\\VOVOVAV\\TDB\\text.txt", pattern(94 * 40, 1)},
        {"\\VOVOVAV\\LEER.TXT", {}},
        {"\\VOVOVAV\\TDB\\GROSS.TXT", pattern(50000, 2)},
        {"\\VOVOVAV\\LIESMICH.TXT", pattern(300, 3)},
    };
    const PackageFiles files = build(input);
    ASSERT_TRUE(files.ok()) << files.error;
    EXPECT_EQ(build(input).data, files.data);  // deterministic
    EXPECT_EQ(build(input).directory, files.directory);

    const PackageDirectoryParse parsed = parsePackageDirectory(files.directory);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const PackageCheck check = checkPackage(parsed.directory, files.data);
    ASSERT_TRUE(check.ok()) << check.error;
    EXPECT_EQ(check.dataUsed, files.data.size());
    ASSERT_EQ(parsed.directory.entries.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        EXPECT_EQ(parsed.directory.entries[i].path, input[i].first);
        EXPECT_EQ(check.entries[i].size, input[i].second.size());
        EXPECT_EQ(packageEntryContents(parsed.directory, check, files.data, i), input[i].second) << i;
    }
}

TEST(PackageBuildTest, RefusesWhatTheDirectoryCannotHold)
{
    std::vector<std::pair<std::string, Bytes>> tooMany;
    for (int i = 0; i < 31; ++i)
        tooMany.push_back({"\\f" + std::to_string(i), {}});
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> files;
        const char* cause;
    };
    const Case cases[] = {
        {"31 entries", tooMany, "31 entries, at most 30"},
        {"path of 61", {{"\\" + std::string(60, 'x'), {}}}, "path of 61 characters, at most 60"},
        {"drive letter", {{"C:\\x", {}}}, "unsafe target path"},
        {"climbing", {{"\\VOVOVAV\\..\\..\\x", {}}}, "unsafe target path"},
        {"empty path", {{"", {1}}}, "empty path"},
    };
    for (const Case& c : cases) {
        const PackageFiles files = build(c.files);
        EXPECT_FALSE(files.ok()) << c.name;
        EXPECT_TRUE(files.data.empty()) << c.name;
        EXPECT_NE(files.error.find(c.cause), std::string::npos) << c.name << ": " << files.error;
    }
    std::vector<std::pair<std::string, Bytes>> thirty(tooMany.begin(), tooMany.begin() + 30);
    EXPECT_TRUE(build(thirty).ok());
}

// The builder passes the data on one block at a time and gives the bytes buildPackage gives.
TEST(PackageBuildTest, TheBuilderPassesTheDataOnBlockByBlock)
{
    const Bytes big = pattern(2 * 16384 + 5, 3);
    const Bytes small = pattern(3, 4);
    Bytes data;
    std::vector<std::size_t> pieces;
    PackageBuilder builder([&](std::span<const std::uint8_t> bytes) {
        pieces.push_back(bytes.size());
        data.insert(data.end(), bytes.begin(), bytes.end());
    });
    ASSERT_EQ(builder.beginEntry("\\A", big.size()), "");
    EXPECT_NE(builder.beginEntry("\\B", 0).find("the entry before it lacks 32773 bytes"), std::string::npos);
    EXPECT_FALSE(builder.addBlock(std::span(big).first(100)));  // not the length of the next block
    for (std::size_t done = 0; const std::size_t length = builder.nextBlockLength(); done += length)
        ASSERT_TRUE(builder.addBlock(std::span(big).subspan(done, length)));
    ASSERT_EQ(builder.beginEntry("\\B", 0), "");
    ASSERT_EQ(builder.beginEntry("\\C", small.size()), "");
    PackageDirectoryBytes directory{};
    EXPECT_NE(builder.finish(directory).find("lacks 3 bytes"), std::string::npos);
    ASSERT_TRUE(builder.addBlock(small));
    ASSERT_EQ(builder.finish(directory), "");

    const PackageFiles whole = build({{"\\A", big}, {"\\B", {}}, {"\\C", small}});
    ASSERT_TRUE(whole.ok()) << whole.error;
    EXPECT_EQ(directory, whole.directory);
    EXPECT_EQ(data, whole.data);
    EXPECT_EQ(pieces, (std::vector<std::size_t>{2, 16384, 2, 16384, 2, 5, 2, 3}));
}

TEST(PackageCheckTest, DamagedPackagesAreDetectedBeforeAnythingIsWritten)
{
    struct Case {
        const char* name;
        PackageDirectory directory;
        Bytes data;
        const char* cause;
    };
    auto data = [](std::initializer_list<std::pair<std::uint16_t, std::size_t>> blocks) {
        Bytes d;
        for (const auto& [length, present] : blocks)
            appendBlock(d, length, present);
        return d;
    };
    std::vector<Case> cases = {
        {"block length 16385", {{{"\\a", 1}}}, data({{16385, 16385}}), "block length 16385 exceeds 16384"},
        {"block length 65535", {{{"\\a", 1}}}, data({{65535, 10}}), "block length 65535 exceeds 16384"},
        {"data ends inside a block", {{{"\\a", 1}}}, data({{100, 99}}), "the data ends at byte 101 inside entry 1"},
        {"data ends before a block",
         {{{"\\a", 2}}},
         data({{10, 10}}),
         "the data ends at byte 12 before entry 1 (\\a), block 2 of 2"},
        {"data ends inside a header",
         {{{"\\a", 1}, {"\\b", 1}}},
         Bytes{3, 0, 1, 2, 3, 7},
         "before entry 2 (\\b), block 1"},
        {"trailing bytes", {{{"\\a", 1}}}, data({{4, 4}, {1, 1}}), "3 bytes follow the last block"},
        {"bytes but no blocks", {{{"\\a", 0}}}, Bytes{0}, "1 bytes follow the last block"},
        {"unsafe path", {{{"\\a", 0}, {"C:\\b", 0}}}, {}, "entry 2 (C:\\b): unsafe target path"},
        {"climbing path", {{{"\\a\\..\\..\\b", 0}}}, {}, "unsafe target path"},
        {"path over 60", {{{std::string(61, 'a'), 0}}}, {}, "path longer than 60"},
    };
    for (const Case& c : cases) {
        const PackageCheck check = checkPackage(c.directory, c.data, "M/t_alvoD.dat");
        EXPECT_FALSE(check.ok()) << c.name;
        EXPECT_TRUE(check.entries.empty()) << c.name;
        EXPECT_NE(check.error.find(c.cause), std::string::npos) << c.name << ": " << check.error;
        const bool aboutData = check.error.rfind("M/t_alvoD.dat: ", 0) == 0;
        const bool aboutDirectory = check.error.rfind("t_alvoD.000: ", 0) == 0;
        EXPECT_TRUE(aboutData || aboutDirectory) << check.error;
    }
}

TEST(PackageCheckTest, EntriesWithoutPathOwnNoBlocks)
{
    PackageDirectory directory{{{"", 5}, {"\\a", 1}, {"\\b", 0}}};
    Bytes data;
    appendBlock(data, 3, 3);
    const PackageCheck check = checkPackage(directory, data);
    ASSERT_TRUE(check.ok()) << check.error;
    EXPECT_EQ(check.entries[1].firstBlock, 0u);
    EXPECT_EQ(check.entries[1].size, 3u);
    EXPECT_EQ(check.entries[2].size, 0u);
    EXPECT_TRUE(packageEntryContents(directory, check, data, 0).empty());
    EXPECT_EQ(packageEntryContents(directory, check, data, 1), Bytes(3, 0x5A));
}

TEST(PackageCheckTest, ReaderIsAskedOnlyForBlockHeadersAndItsFailureIsReported)
{
    const PackageFiles files = build({{"\\a", pattern(20000, 1)}, {"\\b", pattern(5, 2)}});
    ASSERT_TRUE(files.ok());
    const PackageDirectoryParse parsed = parsePackageDirectory(files.directory);
    ASSERT_TRUE(parsed.ok());

    std::vector<std::uint64_t> asked;
    const PackageCheck check =
        checkPackage(parsed.directory, files.data.size(), [&](std::uint64_t offset, std::span<std::uint8_t, 2> out) {
            asked.push_back(offset);
            out[0] = files.data[offset];
            out[1] = files.data[offset + 1];
            return true;
        });
    ASSERT_TRUE(check.ok()) << check.error;
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0, 16386, 16386 + 2 + 3616}));

    const PackageCheck failed = checkPackage(parsed.directory, files.data.size(),
                                             [](std::uint64_t, std::span<std::uint8_t, 2>) { return false; });
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.error.find("cannot read the header of entry 1"), std::string::npos) << failed.error;
}

// The refusals as the person reads them: the file, the entry, what is wrong; and the same fault
// in the media tool's English as the reader's error.
TEST(PackageFaultTest, EachRefusalIsToldInGermanNamingTheFileAndTheEntry)
{
    struct Case {
        const char* name;
        std::vector<PackageEntry> entries;
        Bytes data;
        PackageFault::Kind kind;
        std::string german;
        std::uint8_t firstPathLength = 0;  // stored over the first entry's, when not 0
    };
    const std::string directory = "Datei t_alvoD.000 des Installationspakets: ";
    const Case cases[] = {
        {"a path over 60",
         {{std::string(60, 'a'), 0}},
         {},
         PackageFault::Kind::PathTooLong,
         directory + "Eintrag 1: sein Pfad ist 61 Zeichen lang, höchstens 60 sind möglich",
         61},
        {"a drive letter",
         {{"\\VOVOVAV\\A", 0}, {"C:\\b", 0}},
         {},
         PackageFault::Kind::UnsafePath,
         directory + "Eintrag 2 (C:\\b) hat einen Zielpfad, den das Setup nicht schreiben darf"},
        {"in a kept folder",
         {{"\\VOVOVAV\\KASSE\\ALT001\\X", 0}},
         {},
         PackageFault::Kind::InKeptFolder,
         directory
             + "Eintrag 1 (\\VOVOVAV\\KASSE\\ALT001\\X) liegt in einem Ordner, der ersetzte Datendateien "
               "aufbewahrt"},
        {"a temporary name",
         {{"\\VOVOVAV\\A.neu~", 0}},
         {},
         PackageFault::Kind::TemporaryName,
         directory
             + "Eintrag 1 (\\VOVOVAV\\A.neu~) endet auf .neu~, dem Namen einer Datei, die noch geschrieben "
               "wird"},
        {"a file where a folder is needed",
         {{"\\VOVOVAV\\A\\B", 0}, {"\\VOVOVAV\\a", 0}},
         {},
         PackageFault::Kind::FileWhereFolderNeeded,
         directory + "Eintrag 2 (\\VOVOVAV\\a) ist eine Datei, wo Eintrag 1 (\\VOVOVAV\\A\\B) einen Ordner braucht"},
        {"a folder where a file is",
         {{"\\VOVOVAV\\A", 0}, {"\\VOVOVAV\\A\\B", 0}},
         {},
         PackageFault::Kind::FolderWhereFile,
         directory + "Eintrag 2 (\\VOVOVAV\\A\\B) braucht einen Ordner, wo Eintrag 1 (\\VOVOVAV\\A) eine Datei ist"},
        {"a byte without a character in a name",
         {{"\\VOVOVAV\\A\x01", 1}},
         {},
         PackageFault::Kind::UnsafePath,
         directory + "Eintrag 1 (\\VOVOVAV\\A\\x01) hat einen Zielpfad, den das Setup nicht schreiben darf"},
        {"the data ends before the second of three blocks",
         {{"\\VOVOVAV\\A", 3}},
         Bytes{1, 0, 7},
         PackageFault::Kind::DataEndsBeforeBlock,
         "Datei t_alvoD.dat des Installationspakets: Eintrag 1 (\\VOVOVAV\\A) endet vor seinem Block 2 von 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageDirectoryBytes record{};
        ASSERT_EQ(serializePackageDirectory({c.entries}, record), "");
        if (c.firstPathLength != 0)
            record[1] = c.firstPathLength;
        const PackageJudgement judged = judgePackage(record, c.data.size(), [&](std::uint64_t offset, auto out) {
            out[0] = c.data[offset];
            out[1] = c.data[offset + 1];
            return true;
        });
        ASSERT_FALSE(judged.ok());
        EXPECT_EQ(judged.fault.kind, c.kind);
        EXPECT_EQ(germanText(judged.fault), c.german);
        EXPECT_EQ(englishText(judged.fault), judged.error);
    }
}

}  // namespace
}  // namespace talvo
