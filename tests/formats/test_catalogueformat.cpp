#include "formats/catalogueformat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace talvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One text of each kind, in run order: the smallest catalogue that loads.
std::vector<CatalogueRecord> sevenRuns()
{
    std::vector<CatalogueRecord> records;
    for (const char kind : CatalogueKinds)
        records.push_back({kind, static_cast<std::uint16_t>(100 + kind), std::string("Text ") + kind});
    return records;
}

Bytes encode(const std::vector<CatalogueRecord>& records)
{
    std::string error;
    Bytes bytes = encodeCatalogue(records, &error);
    EXPECT_EQ(error, "");
    return bytes;
}

TEST(CatalogueRecordTest, EncodesFieldsLittleEndianWithZeroPadding)
{
    const CatalogueRecordBytes bytes = encodeCatalogueRecord({'T', 0x2581, "Fehler"});
    EXPECT_EQ(bytes[0], 'T');
    EXPECT_EQ(bytes[1], 0x81);
    EXPECT_EQ(bytes[2], 0x25);
    EXPECT_EQ(bytes[3], 6);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 10), "Fehler");
    EXPECT_TRUE(std::all_of(bytes.begin() + 10, bytes.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(catalogueRecordPaddingClean(bytes));
}

TEST(CatalogueRecordTest, DecodeRoundTripsTextsOfAllLengths)
{
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{89}, CatalogueTextMax}) {
        const CatalogueRecord original{'H', 9429, std::string(length, '\xE4')};
        CatalogueRecord decoded;
        ASSERT_EQ(decodeCatalogueRecord(encodeCatalogueRecord(original), decoded), "") << length;
        EXPECT_EQ(decoded.kind, original.kind);
        EXPECT_EQ(decoded.number, original.number);
        EXPECT_EQ(decoded.text, original.text);
    }
}

TEST(CatalogueRecordTest, DecodeIgnoresBytesAfterTheTextButReportsThem)
{
    CatalogueRecordBytes bytes = encodeCatalogueRecord({'E', 1, "ab"});
    bytes[50] = 'x';
    CatalogueRecord decoded;
    ASSERT_EQ(decodeCatalogueRecord(bytes, decoded), "");
    EXPECT_EQ(decoded.text, "ab");
    EXPECT_FALSE(catalogueRecordPaddingClean(bytes));
}

TEST(CatalogueRecordTest, DecodeRefusesDamagedRecordsAndLeavesTheOutputAlone)
{
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t offset;
        std::uint8_t value;
        const char* cause;
    };
    const Case cases[] = {
        {"short", 93, 0, 'E', "record of 93 bytes"},
        {"unknown kind", 94, 0, 'A', "unknown kind \"A\""},
        {"kind NUL", 94, 0, 0, "unknown kind byte 0"},
        {"length 91", 94, 3, 91, "length byte 91 exceeds 90"},
        {"length 255", 94, 3, 255, "length byte 255 exceeds 90"},
    };
    for (const Case& c : cases) {
        const CatalogueRecordBytes good = encodeCatalogueRecord({'E', 7, "x"});
        Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.size));
        bytes[c.offset] = c.value;
        CatalogueRecord out{'U', 42, "unchanged"};
        const std::string cause = decodeCatalogueRecord(bytes, out);
        EXPECT_NE(cause.find(c.cause), std::string::npos) << c.name << ": " << cause;
        EXPECT_EQ(out.text, "unchanged") << c.name;
    }
}

TEST(CatalogueRecordTest, EncodeRefusesUnknownKindsAndLongTexts)
{
    EXPECT_EQ(catalogueRecordError({'K', 1, std::string(90, 'a')}), "");
    EXPECT_NE(catalogueRecordError({'K', 1, std::string(91, 'a')}), "");
    EXPECT_NE(catalogueRecordError({'X', 1, "a"}), "");

    std::string error;
    EXPECT_TRUE(encodeCatalogue(std::vector<CatalogueRecord>{{'X', 5, "a"}}, &error).empty());
    EXPECT_NE(error.find("X 5"), std::string::npos) << error;
}

TEST(CatalogueParseTest, SevenRunsLoadInFileOrderWithDuplicatesKept)
{
    std::vector<CatalogueRecord> records = sevenRuns();
    records.insert(records.begin() + 1, {'E', 5, "second E"});
    records.insert(records.begin() + 2, {'E', 5, "same number again"});
    const CatalogueParse parsed = parseCatalogue(encode(records));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    ASSERT_EQ(parsed.records.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(parsed.records[i].kind, records[i].kind);
        EXPECT_EQ(parsed.records[i].number, records[i].number);
        EXPECT_EQ(parsed.records[i].text, records[i].text);
    }
}

TEST(CatalogueParseTest, DamagedFilesAreRefusedWithFileNameAndCause)
{
    struct Case {
        const char* name;
        Bytes bytes;
        const char* cause;
    };
    auto without = [](char kind) {
        auto r = sevenRuns();
        r.erase(std::remove_if(r.begin(), r.end(), [&](const CatalogueRecord& x) { return x.kind == kind; }), r.end());
        return r;
    };
    auto withLengthByte = [](std::uint8_t value) {
        Bytes b = encode(sevenRuns());
        b[2 * CatalogueRecordSize + 3] = value;
        return b;
    };
    auto swapped = [] {
        auto r = sevenRuns();
        std::swap(r[0], r[1]);
        return r;
    };
    auto eighthRun = [] {
        auto r = sevenRuns();
        r.push_back({'E', 1, "E after U"});
        return r;
    };
    auto plusOneByte = [&] {
        Bytes b = encode(sevenRuns());
        b.push_back(0);
        return b;
    };
    auto tooMany = [] {
        std::vector<CatalogueRecord> r = sevenRuns();
        r.insert(r.begin(), CatalogueMaxRecords, CatalogueRecord{'E', 1, ""});
        Bytes b;
        for (const auto& record : r) {
            const auto e = encodeCatalogueRecord(record);
            b.insert(b.end(), e.begin(), e.end());
        }
        return b;
    };

    const Case cases[] = {
        {"empty", {}, "empty file"},
        {"size not a multiple", plusOneByte(), "not a multiple of the record size 94"},
        {"length byte over 90", withLengthByte(91), "record 2: length byte 91 exceeds 90"},
        {"no K run", encode(without('K')), "kind \"T\" out of order after the \"I\" run (expected \"K\" next)"},
        {"no E run", encode(without('E')), "the first run must be \"E\""},
        {"no U run", encode(without('U')), "the runs \"U\" are missing"},
        {"runs out of order", encode(swapped()), "the first run must be \"E\""},
        {"eighth run", encode(eighthRun()), "after the \"U\" run (it is the last run)"},
        {"more records than the index holds", tooMany(), "at most 5000"},
    };
    for (const Case& c : cases) {
        const CatalogueParse parsed = parseCatalogue(c.bytes, "medium/text.txt");
        EXPECT_FALSE(parsed.ok()) << c.name;
        EXPECT_TRUE(parsed.records.empty()) << c.name;
        EXPECT_EQ(parsed.error.rfind("medium/text.txt: ", 0), 0u) << c.name << ": " << parsed.error;
        EXPECT_NE(parsed.error.find(c.cause), std::string::npos) << c.name << ": " << parsed.error;
    }
}

TEST(CatalogueParseTest, SortingIntoRunsKeepsSourceOrderWithinAKind)
{
    const std::vector<CatalogueRecord> mixed = {
        {'U', 2300, "u"}, {'E', 2, "e2"}, {'K', 1, "k"},    {'E', 1, "e1"},
        {'T', 9, "t"},    {'I', 32, "i"}, {'H', 9420, "h"}, {'F', 9910, "f"},
    };
    const std::vector<CatalogueRecord> sorted = sortCatalogueRuns(mixed);
    std::string order;
    for (const auto& r : sorted)
        order += r.text + " ";
    EXPECT_EQ(order, "e2 e1 f h i k t u ");
    EXPECT_TRUE(parseCatalogue(encode(sorted)).ok());
}

TEST(CatalogueCheckTest, ListsTheRequiredNumbersThatAreMissing)
{
    std::vector<CatalogueRecord> records;
    for (const CatalogueNumber& n : RequiredCatalogueNumbers)
        records.push_back({n.kind, n.number, "x"});
    EXPECT_TRUE(missingCatalogueNumbers(records).empty());

    // A further help line does not stand in for a topic's first line; the same number under another
    // kind does not count either.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const CatalogueRecord& r) {
                                     return (r.kind == 'H' && r.number == 9620) || (r.kind == 'I' && r.number == 32);
                                 }),
                  records.end());
    records.push_back({'H', 9621, "second line"});
    records.push_back({'T', 32, "wrong kind"});
    const std::vector<CatalogueNumber> expected = {{'H', 9620}, {'I', 32}};
    EXPECT_EQ(missingCatalogueNumbers(records), expected);
}

TEST(CatalogueCheckTest, RequiredTableCoversEveryKindTheSetupUses)
{
    for (const char kind : std::string_view("EFHITU")) {
        EXPECT_TRUE(std::any_of(RequiredCatalogueNumbers.begin(), RequiredCatalogueNumbers.end(),
                                [&](const CatalogueNumber& n) { return n.kind == kind; }))
            << kind;
    }
    for (const std::uint16_t topic : {942, 962, 965}) {
        EXPECT_TRUE(std::find(RequiredCatalogueNumbers.begin(), RequiredCatalogueNumbers.end(),
                              CatalogueNumber{'H', static_cast<std::uint16_t>(topic * 10)})
                    != RequiredCatalogueNumbers.end())
            << topic;
    }
}

// Why a catalogue does not load, as the person reads it below the package's file and entry, and
// the same fault in English as the loader's error.
TEST(CatalogueLoadTest, EachRefusalHasItsGermanCause)
{
    struct Case {
        const char* name;
        Bytes bytes;
        CatalogueFault::Kind kind;
        std::string german;
    };
    const Case cases[] = {
        {"empty", {}, CatalogueFault::Kind::Empty, "sie ist leer"},
        {"shorter than a record", Bytes(50, 0), CatalogueFault::Kind::ShorterThanARecord,
         "sie ist nur 50 Bytes lang, kürzer als ein Satz von 94 Bytes"},
        {"too many records", Bytes(94 * 5001, 'E'), CatalogueFault::Kind::TooManyRecords,
         "sie hat 5001 Sätze, höchstens 5000 sind möglich"},
        {"three runs", encode({{'E', 1, "a"}, {'F', 1, "b"}, {'H', 1, "c"}}), CatalogueFault::Kind::WrongRuns,
         "ihre Sätze bilden 3 Gruppen von Textarten (E F H) statt der sieben E F H I K T U"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CatalogueLoad load = loadCatalogue(c.bytes);
        ASSERT_FALSE(load.ok());
        EXPECT_EQ(load.fault.kind, c.kind);
        EXPECT_EQ(germanCause(load.fault), c.german);
        EXPECT_EQ(englishText(load.fault), load.error);
    }
}

}  // namespace
}  // namespace talvo
