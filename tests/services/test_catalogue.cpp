#include "formats/catalogueformat.h"
#include "global/global.h"
#include "platform/cp1252.h"
#include "services/catalogue.h"
#include "tests/support/modalscript.h"
#include "tests/support/tempdrives.h"

#include <gtest/gtest.h>

#include <optional>

namespace talvo {
namespace {

using test::standardCatalogue;

CatalogueRecord rec(char kind, std::uint16_t number, std::string text)
{
    return {kind, number, std::move(text)};
}

// A minimal catalogue: one text of each kind, in the order of the runs.
std::vector<CatalogueRecord> sevenRuns()
{
    return {rec('E', 1, "e"), rec('F', 1, "f"), rec('H', 10, "h"), rec('I', 1, "i"),
            rec('K', 1, "k"), rec('T', 1, "t"), rec('U', 1, "u")};
}

// Drives and window script are built anew for each test, but the catalogue index and its flags are
// globals, which a test has to set for itself.
class Catalogue : public ::testing::Test {
protected:
    // Returns CatalogueOk as the load left it, before a lookup can overwrite it.
    bool load(const std::vector<CatalogueRecord>& records)
    {
        drives.writeCatalogue('C', records);
        LoadCatalogueIndex("\\VOVOVAV\\TDB");
        return CatalogueOk;
    }
    // Takes finished bytes instead of records, so torn records and false length bytes can reach
    // the loader.
    void loadRaw(const std::vector<std::uint8_t>& bytes)
    {
        drives.writeFile('C', "VOVOVAV/TDB/text.txt", bytes);
        LoadCatalogueIndex("\\VOVOVAV\\TDB");
    }

    test::TempDrives drives;
    test::ModalScript user;
};

// A record whose kind is not greater than the one before joins the current run, so a file loads
// when its kinds rise seven times, whatever stands between; the joined record is found under
// neither kind.
TEST_F(Catalogue, LoadCases)
{
    struct Lookup {
        char kind;
        std::uint16_t number;
        const char* text;  // "" = not found
    };
    struct Case {
        const char* name;
        std::vector<CatalogueRecord> records;
        bool loads;
        std::vector<Lookup> lookups;
    };
    // Puts one record before the given position: plus(2, x) lands between F and H, plus(7, x)
    // after U.
    auto plus = [](std::size_t at, CatalogueRecord extra) {
        auto r = sevenRuns();
        r.insert(r.begin() + static_cast<std::ptrdiff_t>(at), std::move(extra));
        return r;
    };
    auto without = [](std::size_t at) {
        auto r = sevenRuns();
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(at));
        return r;
    };
    // In E F E H I K T U the second E is not above F and opens no run, so the count is still
    // seven. E 2 then lies among the F texts: a lookup of E 2 searches the E run in vain, and one
    // of F 2 meets a record of the wrong kind. V after U is an eighth rise, and leaving out K
    // makes only six.
    const Case cases[] = {
        {"seven runs", sevenRuns(), true, {{'E', 1, "e"}, {'K', 1, "k"}, {'U', 1, "u"}}},
        {"E F E H I K T U: the second E joins the F run",
         plus(2, rec('E', 2, "late e")),
         true,
         {{'E', 1, "e"}, {'F', 1, "f"}, {'H', 10, "h"}, {'E', 2, ""}, {'F', 2, ""}}},
        {"E F H I K T U T: the last T joins the U run",
         plus(7, rec('T', 2, "late t")),
         true,
         {{'T', 1, "t"}, {'U', 1, "u"}, {'T', 2, ""}, {'U', 2, ""}}},
        {"E E F F: runs of two", plus(1, rec('E', 3, "e3")), true, {{'E', 3, "e3"}, {'F', 1, "f"}}},
        {"no K run", without(4), false, {{'E', 1, ""}}},
        {"no E run", without(0), false, {{'F', 1, ""}}},
        {"an eighth kind", plus(7, rec('V', 1, "v")), false, {{'U', 1, ""}}},
        {"empty", {}, false, {{'E', 1, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.records), c.loads);
        for (const Lookup& l : c.lookups) {
            // A wanted miss must not open a report window; the check after the loop relies on
            // that.
            ShowCatalogueErrors = false;
            EXPECT_EQ(ReadCatalogueRecord(l.kind, l.number).str(), l.text) << l.kind << l.number;
            // The flag follows each lookup: a miss clears it, and the next hit sets it again.
            EXPECT_EQ(CatalogueOk, *l.text != '\0') << l.kind << l.number;
        }
    }
    EXPECT_TRUE(user.shown().empty());
}

TEST_F(Catalogue, MissingFileFailsTheLoad)
{
    // No file was written before this load, so it has to end with a false CatalogueOk and leave
    // the I/O result for the caller to read.
    LoadCatalogueIndex("\\VOVOVAV\\TDB");
    EXPECT_FALSE(CatalogueOk);
    EXPECT_EQ(LastIoResult, 3);
}

TEST_F(Catalogue, DamagedFilesFailCleanly)
{
    // The records follow one another with no header or separator, so cutting a few bytes off the
    // end damages only the last one.
    auto encode = [](const std::vector<CatalogueRecord>& records) {
        std::vector<std::uint8_t> out;
        for (const auto& r : records) {
            const auto one = encodeCatalogueRecord(r);
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    };
    const std::vector<std::uint8_t> bytes = encode(sevenRuns());

    // A partial last record is never read. When it was the only U text, six runs remain: refused.
    auto torn = bytes;
    torn.resize(torn.size() - 10);
    loadRaw(torn);
    EXPECT_FALSE(CatalogueOk);
    EXPECT_EQ(ReadCatalogueRecord('E', 1).str(), "");
    // When its run keeps a whole record, the catalogue loads without the torn text.
    auto twoU = sevenRuns();
    // U 2 shares the run of U 1, so losing it still leaves seven runs.
    twoU.push_back(rec('U', 2, "cut"));
    auto tornSecond = encode(twoU);
    tornSecond.resize(tornSecond.size() - 10);
    loadRaw(tornSecond);
    ASSERT_TRUE(CatalogueOk);
    EXPECT_EQ(ReadCatalogueRecord('U', 1).str(), "u");
    EXPECT_EQ(ReadCatalogueRecord('U', 2).str(), "");

    // More texts than the index holds: refused, not indexed in part.
    std::vector<CatalogueRecord> many = sevenRuns();
    // Each new text goes in right after E 1. That lengthens the E run and adds no other, so only
    // the total can cause the refusal. Starting from 7 records, n runs from 2 to 4995 and adds
    // 4994.
    for (std::uint16_t n = 2; many.size() <= 5000; ++n)
        many.insert(many.begin() + 1, rec('E', n, "x"));
    EXPECT_EQ(many.size(), 5001u);
    EXPECT_FALSE(load(many));
    EXPECT_EQ(ReadCatalogueRecord('U', 1).str(), "");
    // One record fewer makes 5000, the largest count that still loads.
    many.erase(many.begin() + 1);
    EXPECT_TRUE(load(many));

    // A length byte above 90 is read as 90 characters, never past the record.
    auto longLength = bytes;
    // Byte 3 of the file is the length byte of E 1, whose text is a single character. The other 89
    // come from the rest of its text field, so only the first is compared.
    longLength[3] = 200;
    loadRaw(longLength);
    ASSERT_TRUE(CatalogueOk);
    const PString<164> text = ReadCatalogueRecord('E', 1);
    EXPECT_EQ(text.length(), 90u);
    EXPECT_EQ(text[0], 'e');
}

TEST_F(Catalogue, LookupFindsFirstOfKindAndNumber)
{
    auto records = sevenRuns();
    // Both texts numbered 7 sit in the E run in this order, and the search has to stop at the
    // first.
    records.insert(records.begin() + 1, rec('E', 7, "first"));
    records.insert(records.begin() + 2, rec('E', 7, "second"));
    ASSERT_TRUE(load(records));
    EXPECT_EQ(ReadCatalogueRecord('E', 7).str(), "first");
    EXPECT_TRUE(CatalogueOk);
    EXPECT_EQ(ReadCatalogueRecord('I', 7).str(), "");  // only under another kind
    EXPECT_FALSE(CatalogueOk);
    // X is none of the seven kinds, so the lookup has no run to search and must end as an ordinary
    // miss.
    EXPECT_EQ(ReadCatalogueRecord('X', 1).str(), "");
    EXPECT_FALSE(CatalogueOk);
}

TEST_F(Catalogue, InsertReplacesFirstMarkerWithinCaps)
{
    const std::string long100(100, 'x');
    auto records = sevenRuns();
    records.insert(records.begin() + 3, rec('I', 2, "A$$$B$$$C"));
    records.insert(records.begin() + 3, rec('I', 3, std::string(90, 'y') + ""));
    records.insert(records.begin() + 3, rec('I', 4, "$$$" + std::string(87, 'z')));
    ASSERT_TRUE(load(records));

    // Only the first marker is filled; the second stays in the text as it is.
    EXPECT_EQ(GetCatalogueText('I', 2, "xy").str(), "AxyB$$$C");
    // The insert is cut to 80 characters before it is put in.
    EXPECT_EQ(GetCatalogueText('I', 2, long100).str(), "A" + std::string(80, 'x') + "B$$$C");
    // A text without a marker drops the insert and comes back with its full 90 characters.
    EXPECT_EQ(GetCatalogueText('I', 3, "ignored").str(), std::string(90, 'y'));
    // 80 of insert and 87 after the marker exceed 164: cut to 164.
    const PString<164> full = GetCatalogueText('I', 4, long100);
    EXPECT_EQ(full.length(), 164u);
    // The whole result would be 80 + 87 = 167 characters, so the last three z are lost and the
    // insert stays complete.
    EXPECT_EQ(full.str(), std::string(80, 'x') + std::string(84, 'z'));
}

TEST_F(Catalogue, GettersCapTheirInsertAndKeepNone)
{
    auto records = sevenRuns();
    // From the back, so that each lands inside its kind's run.
    records.insert(records.begin() + 6, rec('T', 2, "$$$|"));
    records.insert(records.begin() + 6, rec('T', 3, "$$$" + std::string(87, 't')));
    records.insert(records.begin() + 4, rec('I', 2, "$$$|"));
    records.insert(records.begin() + 2, rec('F', 2, "$$$|"));
    records.insert(records.begin() + 1, rec('E', 2, "$$$|"));
    records.insert(records.begin() + 1, rec('E', 3, "$$$" + std::string(87, 'e')));
    ASSERT_TRUE(load(records));
    ShowCatalogueErrors = false;

    // Each kind takes 50 characters of its insert, a question 80.
    const std::string long100(100, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::size_t kept;
    };
    const Case cases[] = {
        {"error", GetErrorText(2, long100).str(), 50},
        {"question", GetQuestionText(2, long100).str(), 80},
        {"information", GetInfoText(2, long100).str(), 50},
        {"label", GetLabelText(2, long100).str(), 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, std::string(c.kept, 'x') + "|");
    }
    // The results are cut to 80 characters for errors and labels.
    EXPECT_EQ(GetErrorText(3, "ab").length(), 80u);
    EXPECT_EQ(GetLabelText(3, "ab").length(), 80u);

    // An insert serves its one lookup: the next one without an insert finds the marker empty.
    EXPECT_EQ(GetInfoText(2, "ab").str(), "ab|");
    EXPECT_EQ(GetInfoText(2).str(), "|");
    // A missing text gives the empty text, insert or not.
    EXPECT_EQ(GetErrorText(999, "x").str(), "");
    EXPECT_EQ(GetQuestionText(999, "x").str(), "");
    EXPECT_EQ(GetInfoText(999, "x").str(), "");
    EXPECT_EQ(GetLabelText(999, "x").str(), "");
    EXPECT_EQ(GetHeadingText(1).str(), "u");
}

TEST_F(Catalogue, MissingTextIsReportedOnceErrorsAreOn)
{
    // Before any load: empty and silent.
    EXPECT_EQ(GetInfoText(32).str(), "");
    EXPECT_EQ(GetLabelText(9603).str(), "");
    EXPECT_TRUE(user.shown().empty());

    ASSERT_TRUE(load(standardCatalogue()));
    EXPECT_EQ(GetInfoText(77).str(), "");
    EXPECT_TRUE(user.shown().empty());  // errors not switched on yet

    // Loading a catalogue does not switch the reports on; that is a separate step.
    ShowCatalogueErrors = true;
    EXPECT_EQ(GetInfoText(77).str(), "");
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].caption, "TEXTDAT-Fehler");
    // The number is right-aligned in four places, so 77 gets two blanks.
    EXPECT_EQ(user.shown()[0].text, "TEXTDAT not ok.:I  77");

    // Help lines are never reported.
    EXPECT_EQ(GetCatalogueText('H', 9421, {}).str(), "");
    EXPECT_EQ(user.shown().size(), 1u);
}

// Odd files as the one loader takes them (the installer, the media tool and the fuzz target all
// read through it): whether the file loads, and what a lookup then finds.
TEST_F(Catalogue, OddFilesLoadAndLookUpByTheKindRuns)
{
    auto bytesOf = [](const std::vector<CatalogueRecord>& records) {
        std::vector<std::uint8_t> bytes;
        for (const auto& r : records) {
            const auto one = encodeCatalogueRecord(r);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        return bytes;
    };
    // Returns encoded bytes, not records, so that a case can go on to lengthen or cut the file.
    auto with = [&](std::size_t at, std::vector<CatalogueRecord> extra) {
        auto records = sevenRuns();
        records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
        return bytesOf(records);
    };
    struct Lookup {
        char kind;
        std::uint16_t number;
        const char* text;  // nullptr = not found
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool loads;
        std::vector<Lookup> lookups;
    };
    // A joining record does not lower the kind to beat: after E 1 and A 2, E 2 still belongs to
    // the first run, where number 2 meets A 2 first and the search ends in a miss. Kinds 0 and A
    // ahead of E open no run, because the first run needs a kind above A. B to H make seven runs
    // too, but a lookup picks its run by place, so E 1 is sought among the B texts and missed.
    const Case cases[] = {
        {"seven runs", with(0, {}), true, {{'E', 1, "e"}, {'U', 1, "u"}, {'E', 2, nullptr}, {'A', 1, nullptr}}},
        {"a number twice in a run", with(1, {rec('E', 1, "again")}), true, {{'E', 1, "e"}, {'F', 1, "f"}}},
        {"a stray kind joins the run before it",
         with(7, {rec('B', 1, "stray")}),
         true,
         {{'B', 1, nullptr}, {'U', 1, "u"}}},
        {"an earlier kind after the last run",
         with(7, {rec('E', 2, "late")}),
         true,
         {{'E', 2, nullptr}, {'E', 1, "e"}, {'U', 1, "u"}}},
        {"another kind with the same number first",
         bytesOf({rec('E', 1, "e"), rec('A', 2, "hides"), rec('E', 2, "e2"), rec('F', 1, "f"), rec('H', 10, "h"),
                  rec('I', 1, "i"), rec('K', 1, "k"), rec('T', 1, "t"), rec('U', 1, "u")}),
         true,
         {{'E', 2, nullptr}, {'E', 1, "e"}}},
        {"records before the first run",
         with(0, {rec('0', 1, "early"), rec('A', 2, "early")}),
         true,
         {{'E', 1, "e"}, {'A', 2, nullptr}}},
        {"seven runs of other kinds",
         bytesOf({rec('B', 1, "b"), rec('C', 1, "c"), rec('D', 1, "d"), rec('E', 1, "e"), rec('F', 1, "f"),
                  rec('G', 1, "g"), rec('H', 10, "h")}),
         true,
         {{'E', 1, nullptr}, {'F', 1, nullptr}, {'H', 10, nullptr}, {'B', 1, nullptr}}},
        {"an eighth run", with(7, {rec('Z', 1, "z")}), false, {}},
        {"six runs",
         bytesOf({rec('E', 1, "e"), rec('F', 1, "f"), rec('H', 10, "h"), rec('I', 1, "i"), rec('T', 1, "t"),
                  rec('U', 1, "u")}),
         false,
         {}},
        {"bytes after the last whole record",
         [&] {
             auto b = with(0, {});
             // The tail consists of a valid kind letter, so only its being shorter than a record
             // keeps it from counting as another U text.
             b.resize(b.size() + 50, 'U');
             return b;
         }(),
         true,
         {{'U', 1, "u"}}},
        {"a torn last record",
         [&] {
             auto b = with(0, {});
             b.resize(b.size() - 10);
             return b;
         }(),
         false,
         {}},
        {"empty", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadRaw(c.bytes);
        // This has to come before the lookups, as each of them writes CatalogueOk again.
        ASSERT_EQ(CatalogueOk, c.loads);
        // The loader that works on bytes in memory must accept and refuse the same files as the
        // one that reads the drive.
        EXPECT_EQ(loadCatalogue(c.bytes).ok(), c.loads);
        for (const Lookup& l : c.lookups) {
            const std::string text = ReadCatalogueRecord(l.kind, l.number).str();
            EXPECT_EQ(CatalogueOk, l.text != nullptr) << l.kind << " " << l.number;
            EXPECT_EQ(text, l.text != nullptr ? l.text : "") << l.kind << " " << l.number;
        }
    }
}

}  // namespace
}  // namespace talvo
