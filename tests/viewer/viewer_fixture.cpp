/*
 * Puts the program's global state into a known condition around each test and builds list tables
 * through the real table calls. SetUp writes the catalogue to the temporary drive C before loading
 * it, then installs hooks that turn a process end into an exception and fix the work area.
 * buildRows generates rows for buildTable, which leaves the table open at the current TableLevel,
 * and rowFileBytes reads back a level's row file for comparison. TearDown removes the hooks, so a
 * later test does not inherit them.
 */
#include "tests/viewer/viewer_fixture.h"

#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/catalogue.h"
#include "services/messages.h"

#include <algorithm>
#include <filesystem>

namespace talvo::test {

namespace {

// The standard catalogue with the captions only the viewer and the backup list use.
std::vector<CatalogueRecord> viewerCatalogue()
{
    std::vector<CatalogueRecord> records = standardCatalogue();
    const auto headings = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.kind == 'U'; });
    // The new T records go in front of the first U record, which keeps the records of one kind
    // together. Appended at the end they would stand behind the U records, outside the run of
    // their kind.
    records.insert(headings, {CatalogueRecord{'T', 9510, "Drucken"}, CatalogueRecord{'T', 9802, "Sicherung"}});
    return records;
}

}  // namespace

void ListTableTest::SetUp()
{
    drives.writeCatalogue('C', viewerCatalogue());
    LoadCatalogueIndex("\\VOVOVAV\\TDB");
    ASSERT_TRUE(CatalogueOk);
    ShowCatalogueErrors = true;
    CurrentDrive = "C:";
    CaptionText = "Sicherung einlesen";
    platform::setProcessEndHook([](int code, bool) { throw ProcessEnded{code}; });
    // The screen the sizing rules see unless a test gives its own (the offscreen screen is smaller).
    platform::setScreenWorkAreaProvider([] { return platform::Rect{0, 0, 1024, 768}; });
}

void ListTableTest::TearDown()
{
    platform::setProcessEndHook({});
    platform::setScreenWorkAreaProvider({});
    platform::setFileMode(platform::FileMode::ReadWrite);
}

void ListTableTest::buildTable(std::uint8_t width, const SeparatorPositions& separators, const std::string& header,
                               const std::vector<TableRow>& rows, std::uint16_t currentRow)
{
    OpenListTable(width, separators, header);
    for (const TableRow& row : rows) {
        NewListRow();
        PutRowText(1, row.text);
        RowBuffer.key1 = row.key1;
        RowBuffer.fontColour = row.font;
        RowBuffer.backgroundColour = row.background;
        RowBuffer.italic = row.italic;
        RowBuffer.strikeOut = row.strikeOut;
        AppendRowBuffer();
        CheckIoResult(201);
    }
    TableDefinitions[TableLevel].currentRow = currentRow;
}

void ListTableTest::buildRows(int count, std::uint16_t currentRow)
{
    std::vector<TableRow> rows;
    // Keys start at 1 like the numbers in the texts, so key 3 belongs to "Zeile 3". A count of 0
    // gives a table without rows.
    for (int i = 1; i <= count; ++i)
        rows.push_back({"Zeile " + std::to_string(i), i});
    buildTable(50, SeparatorPositions{}, "Vorhandene Sicherungen", rows, currentRow);
}

void ListTableTest::setWorkArea(int width, int height)
{
    platform::setScreenWorkAreaProvider([width, height] { return platform::Rect{0, 0, width, height}; });
}

SeparatorPositions separatorsOf(std::initializer_list<std::uint8_t> positions)
{
    SeparatorPositions separators{};
    // Positions not listed keep the initial value from above. The list must not be longer than the
    // array, because std::copy does not check the destination's size.
    std::copy(positions.begin(), positions.end(), separators.begin());
    return separators;
}

std::string rowFileBytes(const TempDrives& drives, int level)
{
    const auto bytes = drives.readFile('C', "VOVOVAV/bbb" + std::to_string(level));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace talvo::test
