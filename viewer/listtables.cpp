#include "viewer/listtables.h"

#include "formats/rowrecord.h"

#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/formatting.h"
#include "services/messages.h"

#include <algorithm>
#include <string>

namespace talvo {

namespace {

constexpr char SeparatorMark = '\xB3';
constexpr std::size_t RowTextMax = 164;

// Closing the row file of a level: the file is the program's own scratch file, rewritten when
// the level is opened again, so a failed close loses nothing.
void dropIoResult()
{
    platform::ioResult();
}

}  // namespace

// ---- Row records --------------------------------------------------------------------------

void AppendRowBuffer()
{
    const RowRecordBytes bytes = encodeRowRecord(RowBuffer);
    RowFile.write(bytes.data());
}

void ReadRowBuffer()
{
    // A short read leaves part of the record unread; the rest stays zero, never stale.
    RowRecordBytes bytes{};
    RowFile.read(bytes.data());
    RowBuffer = decodeRowRecord(bytes);
}

// ---- Table layout -------------------------------------------------------------------------

std::string RowFileName(int level)
{
    const PString<40> name(CurrentDrive + std::string("\\VOVOVAV") + "\\bbb" + std::to_string(level));
    return name.str();
}

std::string columnText(std::string_view text, const TableDefinition& table, int column)
{
    if (column < 1 || column > 22)
        return {};
    const std::size_t width = table.columnWidths[static_cast<std::size_t>(column)];
    const std::size_t first = column == 1 ? 1 : table.separators[static_cast<std::size_t>(column - 1)] + 1u;
    if (first > text.size())
        return {};
    return std::string(text.substr(first - 1, width));
}

// ---- Operations ---------------------------------------------------------------------------

void OpenListTable(std::uint8_t width, const SeparatorPositions& separators, std::string_view header)
{
    RowFile.close();
    dropIoResult();
    RowChosen = false;
    if (TableLevel >= MaxTableLevel) {
        ReportProgramError(9101);
        return;
    }
    ++TableLevel;

    TableDefinition& table = TableDefinitions[TableLevel];
    table = TableDefinition{};
    table.rowFileName = RowFileName(TableLevel);
    RowFile.setRecordSize(RowRecordSize);
    RowFile.assign(table.rowFileName);
    RowFile.rewrite();
    CheckIoResult(9101);
    table.rowCount = 0;
    table.openingMark = 1;
    table.currentRow = 1;
    table.headerText = firstChars(PString<164>(header), width);
    table.rowTextWidth = width;
    std::copy(separators.begin(), separators.end(), table.separators.begin() + 1);

    // The first zero separator ends the columns; for the widths it stands at the end of the text.
    std::array<int, 23> ends{};
    int count = 22;
    for (int k = 1; k <= 22; ++k) {
        ends[static_cast<std::size_t>(k)] = table.separators[static_cast<std::size_t>(k)];
        if (table.separators[static_cast<std::size_t>(k)] == 0) {
            ends[static_cast<std::size_t>(k)] = width + 1;
            count = k;
            break;
        }
    }
    table.columnCount = static_cast<std::uint8_t>(count);
    table.columnWidths[1] = static_cast<std::uint8_t>(ends[1] - 1);
    for (std::size_t k = 2; k <= static_cast<std::size_t>(count); ++k)
        table.columnWidths[k] = static_cast<std::uint8_t>(ends[k] - ends[k - 1] - 1);
}

void NewListRow()
{
    TableDefinition& table = TableDefinitions[TableLevel];
    ++table.rowCount;
    RowBuffer = RowRecord{};
    RowBuffer.fontColour = "1";
    RowBuffer.backgroundColour = "4";
    RowBuffer.text = BlankText(RowTextMax);
    for (std::size_t k = 1; k <= 22; ++k) {
        const std::size_t position = table.separators[k];
        if (position == 0)
            break;
        // Marks beyond the blank row text would never show; they are left out.
        if (position <= RowBuffer.text.length())
            RowBuffer.text[position - 1] = SeparatorMark;
    }
}

void ExpandTabs(PString<164>& text)
{
    std::string s = text.str();
    for (std::size_t tab = s.find('\t'); tab != std::string::npos; tab = s.find('\t')) {
        const std::size_t p = tab + 1;  // 1-based position of the tab
        s[tab] = ' ';
        for (std::size_t i = 0; (p + i) % 8 != 0; ++i) {
            s.insert(std::min(p + i - 1, s.size()), 1, ' ');
            if (s.size() > RowTextMax)
                s.resize(RowTextMax);
        }
    }
    text = s;
}

void PutRowText(std::uint8_t position, std::string_view text)
{
    PString<164> piece(text);
    ExpandTabs(piece);
    const std::string row = RowBuffer.text.str();
    const std::size_t before = position == 0 ? 0 : std::min<std::size_t>(position - 1u, row.size());
    const std::size_t after = std::max<std::size_t>(1, position + piece.length());  // 1-based
    std::string result = row.substr(0, before);
    result += piece.view();
    if (after <= row.size())
        result += row.substr(after - 1);
    RowBuffer.text = result;
}

void CloseListTable()
{
    if (TableLevel == 0)
        return;
    RowFile.close();
    dropIoResult();
    --TableLevel;
    if (TableLevel != 0) {
        RowFile.setRecordSize(RowRecordSize);
        RowFile.assign(TableDefinitions[TableLevel].rowFileName);
        RowFile.reset();
        CheckIoResult(9102);
    }
}

}  // namespace talvo
