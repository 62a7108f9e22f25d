// The list-table operations: tab expansion, column layout, new rows and their marks, row text,
// the row file on disk, nesting of levels, and ShowListTable's own decisions.
#include "tests/viewer/viewer_fixture.h"

#include "global/global.h"
#include "platform/platform.h"
#include "viewer/listtables.h"
#include "services/messages.h"

#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace talvo {
namespace {

using test::ListTableTest;
using test::separatorsOf;
using test::TableRow;

using test::B3;
using test::blanks;

TEST(ListTableText, ExpandTabsFillsToTheNextMultipleOfEight)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string long160(160, 'x');
    const Case cases[] = {
        {"\t", blanks(8)},
        {"\tx", blanks(8) + "x"},
        {"1234567\tx", "1234567 x"},  // a tab at position 8 is one blank
        {"ab\tc", "ab" + blanks(6) + "c"},
        {"a\tb\tc", "a" + blanks(7) + "b" + blanks(7) + "c"},
        {"12345678\t9", "12345678" + blanks(8) + "9"},
        {"ohne Tabulator", "ohne Tabulator"},
        {long160 + "\tyz", long160 + blanks(4)},  // cut at 164
        {"", ""},
    };
    for (const Case& c : cases) {
        PString<164> text(c.in);
        ExpandTabs(text);
        EXPECT_EQ(text.str(), c.out) << c.in;
    }
}

TEST(ListTableText, ColumnTextFollowsTheLayoutRule)
{
    TableDefinition table;
    table.separators[1] = 4;
    table.separators[2] = 8;
    table.columnWidths[1] = 3;
    table.columnWidths[2] = 3;
    table.columnWidths[3] = 5;
    struct Case {
        std::string text;
        int column;
        std::string out;
    };
    const Case cases[] = {
        {"abc|def|ghijk", 1, "abc"},
        {"abc|def|ghijk", 2, "def"},
        {"abc|def|ghijk", 3, "ghijk"},
        {"abc|de", 2, "de"},
        {"abc|de", 3, ""},
        {"abc|def|ghijklmn", 3, "ghijk"},
        {"abc", 0, ""},
        {"abc", 23, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(columnText(c.text, table, c.column), c.out) << c.text << " " << c.column;
}

TEST_F(ListTableTest, OpenListTableLaysOutTheColumns)
{
    struct Case {
        std::uint8_t width;
        SeparatorPositions separators;
        std::vector<int> widths;
    };
    SeparatorPositions every2{};
    for (std::size_t k = 0; k < every2.size(); ++k)
        every2[k] = static_cast<std::uint8_t>(2 * (k + 1));
    const Case cases[] = {
        {40, separatorsOf({10, 25}), {9, 14, 15}},
        {50, SeparatorPositions{}, {50}},
        {30, separatorsOf({5, 0, 20}), {4, 25}},  // the first zero ends the columns
        {60, every2, std::vector<int>(22, 1)},  // no zero: 22 columns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + ", " + std::to_string(c.widths.size()) + " columns");
        OpenListTable(c.width, c.separators, "Kopf");
        const TableDefinition& table = TableDefinitions[TableLevel];
        ASSERT_EQ(table.columnCount, c.widths.size()) << int(c.width);
        for (std::size_t k = 1; k <= c.widths.size(); ++k)
            EXPECT_EQ(table.columnWidths[k], c.widths[k - 1]) << int(c.width) << " column " << k;
        for (std::size_t k = 1; k <= 22; ++k)
            EXPECT_EQ(table.separators[k], c.separators[k - 1]);  // kept as given, zeros included
        CloseListTable();
    }
}

TEST_F(ListTableTest, OpenListTableStartsAnEmptyLevel)
{
    RowChosen = true;
    OpenListTable(10, SeparatorPositions{}, "Vorhandene Sicherungen");
    EXPECT_EQ(TableLevel, 1);
    EXPECT_FALSE(RowChosen);
    const TableDefinition& table = TableDefinitions[1];
    EXPECT_EQ(table.rowFileName.str(), "C:\\VOVOVAV\\bbb1");
    EXPECT_EQ(RowFileName(100), "C:\\VOVOVAV\\bbb100");
    EXPECT_EQ(table.rowCount, 0);
    EXPECT_EQ(table.openingMark, 1);
    EXPECT_EQ(table.currentRow, 1);
    EXPECT_EQ(table.rowTextWidth, 10);
    EXPECT_EQ(table.headerText.str(), "Vorhandene");  // the first w characters
    EXPECT_TRUE(RowFile.isOpen());
    EXPECT_EQ(RowFile.recordSize(), RowRecordSize);
    EXPECT_TRUE(std::filesystem::exists(drives.root('C') / "VOVOVAV" / "bbb1"));

    // An old file of the same level is replaced.
    CloseListTable();
    drives.writeFile('C', "VOVOVAV/bbb1", std::vector<std::uint8_t>(3 * RowRecordSize, 'x'));
    OpenListTable(10, SeparatorPositions{}, "Kopf");
    EXPECT_TRUE(test::rowFileBytes(drives, 1).empty());
}

TEST_F(ListTableTest, NewListRowMarksTheSeparatorsUpToTheFirstZero)
{
    OpenListTable(60, separatorsOf({10, 25, 0, 40}), "Kopf");
    RowBuffer.key1 = 5;
    RowBuffer.italic = 1;
    NewListRow();
    NewListRow();
    EXPECT_EQ(TableDefinitions[1].rowCount, 2);
    std::string expected = blanks(162);
    expected[9] = '\xB3';
    expected[24] = '\xB3';
    EXPECT_EQ(RowBuffer.text.str(), expected);
    EXPECT_EQ(RowBuffer.fontColour.str(), "1");
    EXPECT_EQ(RowBuffer.backgroundColour.str(), "4");
    EXPECT_EQ(RowBuffer.strikeOut, 0);
    EXPECT_EQ(RowBuffer.italic, 0);
    EXPECT_EQ(RowBuffer.key1, 0);
    EXPECT_EQ(RowBuffer.key2, 0);
}

TEST_F(ListTableTest, PutRowTextOverwritesFromItsPosition)
{
    struct Case {
        std::uint8_t position;
        std::string text;
        std::string row;
    };
    const Case cases[] = {
        {1, "12345", "12345" + blanks(157)},
        {10, "Sicherung:", blanks(9) + "Sicherung:" + blanks(143)},
        {1, "a\tb", "a" + blanks(7) + "b" + blanks(153)},
        {160, "abcdefghij", blanks(159) + "abcde"},  // cut at 164
        {200, "x", blanks(162) + "x"},  // beyond the text: appended
        {0, "ab", "ab" + blanks(161)},
        {5, "", blanks(162)},
    };
    OpenListTable(50, SeparatorPositions{}, "Kopf");
    for (const Case& c : cases) {
        NewListRow();
        PutRowText(c.position, c.text);
        EXPECT_EQ(RowBuffer.text.str(), c.row) << int(c.position) << " " << c.text;
    }

    // Several pieces make one row, as the backup list builds its rows.
    NewListRow();
    PutRowText(1, "    3");
    PutRowText(10, "Sicherung:");
    PutRowText(16, "05.03.2024 10:00:00");
    EXPECT_EQ(RowBuffer.text.str().substr(0, 40), "    3    Sicher05.03.2024 10:00:00      ");
}

TEST_F(ListTableTest, RowFileHoldsOneRecordPerRow)
{
    buildTable(50, SeparatorPositions{}, "Kopf", {{"erste", 7, "3", "6", 1, 0}, {"zweite", 300000, "1", "4", 0, 1}});
    RowBuffer.key2 = -2;
    NewListRow();
    RowBuffer.key2 = -2;
    AppendRowBuffer();
    CheckIoResult(201);
    RowFile.close();

    const std::string bytes = test::rowFileBytes(drives, 1);
    ASSERT_EQ(bytes.size(), 3 * RowRecordSize);
    const auto at = [&bytes](std::size_t record, std::size_t offset) {
        return static_cast<unsigned char>(bytes[record * RowRecordSize + offset]);
    };
    EXPECT_EQ(bytes.substr(0, 6),
              std::string("\x01"
                          "3"
                          "\x01"
                          "6"
                          "\x00"
                          "\x01",
                          6));
    EXPECT_EQ(bytes.substr(6, 4), std::string("\x07\x00\x00\x00", 4));
    EXPECT_EQ(at(0, 12), 162);
    EXPECT_EQ(bytes.substr(13, 7), "erste  ");
    EXPECT_EQ(at(1, 4), 1);  // strike-out
    EXPECT_EQ(at(1, 5), 0);
    EXPECT_EQ(bytes.substr(RowRecordSize + 6, 4), std::string("\xE0\x93\x04\x00", 4));  // 300000
    EXPECT_EQ(bytes.substr(2 * RowRecordSize + 10, 2), std::string("\xFE\xFF", 2));  // key 2 = -2
}

TEST(RowRecords, EncodeDecodeRoundTrip)
{
    RowRecord row;
    row.fontColour = "8";
    row.backgroundColour = "7";
    row.strikeOut = 1;
    row.italic = 1;
    row.key1 = -123456;
    row.key2 = 32000;
    row.text = std::string(164, '\xB3');
    const RowRecordBytes bytes = encodeRowRecord(row);
    const RowRecord back = decodeRowRecord(bytes);
    EXPECT_EQ(back.fontColour.str(), "8");
    EXPECT_EQ(back.backgroundColour.str(), "7");
    EXPECT_EQ(back.strikeOut, 1);
    EXPECT_EQ(back.italic, 1);
    EXPECT_EQ(back.key1, -123456);
    EXPECT_EQ(back.key2, 32000);
    EXPECT_EQ(back.text.str(), row.text.str());
}

TEST(RowRecords, DamagedLengthBytesAreReadAsTheirCapacity)
{
    struct Case {
        std::size_t offset;  // of a length byte
        std::uint8_t length;
        std::size_t font, background, text;  // decoded lengths
    };
    const Case cases[] = {
        {0, 0xFF, 1, 1, 3}, {2, 2, 1, 1, 3}, {12, 165, 1, 1, 164}, {12, 0xFF, 1, 1, 164}, {0, 0, 0, 1, 3},
    };
    for (const Case& c : cases) {
        RowRecord row;
        row.fontColour = "1";
        row.backgroundColour = "4";
        row.text = "abc";
        RowRecordBytes bytes = encodeRowRecord(row);
        std::fill(bytes.begin() + 16, bytes.end(), 'z');
        bytes[c.offset] = c.length;
        const RowRecord back = decodeRowRecord(bytes);
        EXPECT_EQ(back.fontColour.length(), c.font) << c.offset << " " << int(c.length);
        EXPECT_EQ(back.backgroundColour.length(), c.background) << c.offset << " " << int(c.length);
        EXPECT_EQ(back.text.length(), c.text) << c.offset << " " << int(c.length);
    }
}

TEST_F(ListTableTest, LevelBeyondHundredIsRefusedAsProgramError)
{
    for (int level = 1; level <= 100; ++level)
        OpenListTable(10, SeparatorPositions{}, "Kopf");
    EXPECT_EQ(TableLevel, 100);
    EXPECT_TRUE(user.shown().empty());

    OpenListTable(10, SeparatorPositions{}, "Kopf");
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].window, "Tinfofrm");
    EXPECT_EQ(user.shown()[0].text, "Programmfehler 9101");
    EXPECT_EQ(MasterRecord[MasterField::TerminationKind], 4);
    EXPECT_EQ(TableLevel, 100);
    EXPECT_FALSE(RowFile.isOpen());
    EXPECT_FALSE(std::filesystem::exists(drives.root('C') / "VOVOVAV" / "bbb101"));

    // Rows of the refused level reach no table: their write fails.
    NewListRow();
    AppendRowBuffer();
    EXPECT_EQ(platform::ioResult(), platform::IoFileNotOpen);
    EXPECT_TRUE(test::rowFileBytes(drives, 100).empty());
}

TEST_F(ListTableTest, CloseListTableReopensThePreviousLevel)
{
    buildTable(20, SeparatorPositions{}, "eins", {{"Zeile der Ebene 1", 11}});
    buildTable(20, SeparatorPositions{}, "zwei", {{"Zeile der Ebene 2", 22}});
    EXPECT_EQ(TableLevel, 2);

    CloseListTable();
    EXPECT_EQ(TableLevel, 1);
    ASSERT_TRUE(RowFile.isOpen());
    EXPECT_EQ(RowFile.size(), 1);
    RowFile.seek(0);
    ReadRowBuffer();
    CheckIoResult(102);
    EXPECT_EQ(RowBuffer.key1, 11);
    EXPECT_TRUE(std::filesystem::exists(drives.root('C') / "VOVOVAV" / "bbb2"));  // not deleted

    CloseListTable();
    EXPECT_EQ(TableLevel, 0);
    EXPECT_FALSE(RowFile.isOpen());
    CloseListTable();  // nothing open: nothing happens
    EXPECT_EQ(TableLevel, 0);
    EXPECT_EQ(platform::ioResult(), 0);
}

TEST_F(ListTableTest, ReopenedLevelFollowsTheFileMode)
{
    platform::setFileMode(platform::FileMode::ReadOnly);
    buildTable(20, SeparatorPositions{}, "eins", {{"a", 1}});  // created read/write all the same
    OpenListTable(20, SeparatorPositions{}, "zwei");
    CloseListTable();
    ASSERT_TRUE(RowFile.isOpen());
    RowFile.seek(1);
    AppendRowBuffer();
    EXPECT_EQ(platform::ioResult(), platform::IoAccessDenied);
}

TEST_F(ListTableTest, RowFileFailuresAreFatal)
{
    const std::filesystem::path folder = drives.root('C') / "VOVOVAV";
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string report;
    };
    const Case cases[] = {
        {"creating a row file",
         [&] {
             std::filesystem::create_directory(folder / "bbb1");  // a folder cannot be created as a file
             OpenListTable(20, SeparatorPositions{}, "eins");
         },
         "Ein-/Ausgabefehler an Stelle 9101:  5"},
        {"reopening a row file",
         [&] {
             buildTable(20, SeparatorPositions{}, "eins", {{"a", 1}});
             OpenListTable(20, SeparatorPositions{}, "zwei");
             std::filesystem::remove(folder / "bbb1");
             CloseListTable();
         },
         "Ein-/Ausgabefehler an Stelle 9102:  2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fatalReport(c.action), c.report) << c.name;
        CloseListTable();
        CloseListTable();
        std::filesystem::remove_all(folder / "bbb1");
    }
}

TEST_F(ListTableTest, ShowListTableWithoutRowsOnlySaysSo)
{
    OpenListTable(50, SeparatorPositions{}, "Vorhandene Sicherungen");
    RowChosen = true;
    HelpNumber = 5;
    ShowListTable(0);
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].window, "messagebox");
    EXPECT_EQ(user.shown()[0].text, "Keine Information vorhanden");
    EXPECT_FALSE(RowChosen);
    EXPECT_EQ(HelpNumber, 5);
}

TEST_F(ListTableTest, ShowListTableOpensTheViewerAndTakesItsAnswer)
{
    struct Case {
        const char* name;
        std::uint16_t help;
        int key;
        std::uint16_t helpNumber;
        bool chosen;
    };
    const Case cases[] = {
        {"Enter, the default help", 0, Qt::Key_Return, 962, true},
        {"Esc, help of the caller", 942, Qt::Key_Escape, 942, false},
    };
    buildRows(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user.then(test::pressKey(c.key));
        ShowListTable(c.help);
        EXPECT_EQ(user.shown().back().window, "Tbtabfrm");
        EXPECT_EQ(HelpNumber, c.helpNumber);
        EXPECT_EQ(RowChosen, c.chosen);
        EXPECT_EQ(DialogKey, c.chosen ? 13 : 27);
    }
}

}  // namespace
}  // namespace talvo
