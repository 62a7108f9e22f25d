// List tables: the row files behind the table viewer and the operations that build them.
//
// A caller builds a table thus: OpenListTable; for each row NewListRow, one or more PutRowText,
// setting the row's keys and attributes in RowBuffer, and AppendRowBuffer (checked by the caller
// with CheckIoResult); then ShowListTable (optionally) and CloseListTable.
//
// Tables nest: TableLevel selects the current entry of TableDefinitions, and RowFile is the row
// file of that level. Opening a level closes the previous level's row file; closing a level
// opens it again.
#pragma once

#include "global/global.h"
#include "formats/rowrecord.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace talvo {

using SeparatorPositions = std::array<std::uint8_t, 22>;  // entries 1..22 of the table definition

// Row file of table level n: CurrentDrive + "\VOVOVAV" + "\bbb" + n (at most 40 characters).
std::string RowFileName(int level);

// Opens a new table level with an empty row file. Beyond 100 levels program error 9101 is
// reported and the new level is refused: TableLevel stays at 100 and no row file is open, so
// rows the caller appends fail with 103 instead of landing in another level's table.
void OpenListTable(std::uint8_t width, const SeparatorPositions& separators, std::string_view header);
// Counts one more row and resets RowBuffer to a blank row with its separator marks (0xB3).
void NewListRow();
// Each tab becomes blanks up to the next multiple of 8; the text stays cut at 164 characters.
void ExpandTabs(PString<164>& text);
// Writes the text (tabs expanded) into RowBuffer's row text from the 1-based position on.
void PutRowText(std::uint8_t position, std::string_view text);
// Closes the current level; the previous level's row file is opened again (per the file mode).
void CloseListTable();
// Shows the current table for choosing a row; help 0 means topic 962. Sets RowChosen. (Defined
// with the table viewer in btab.cpp.)
void ShowListTable(std::uint16_t help);

// Writes RowBuffer as the next record of RowFile; reads the record at RowFile's position into it.
// Both leave the I/O result pending for the caller to check.
void AppendRowBuffer();
void ReadRowBuffer();

// Column k (1-based) of a header or row text by the column layout rule of the definition:
// column 1 is characters 1 to width 1, column k characters separator k-1 + 1 on, width k of
// them; shorter texts give shorter or empty columns.
std::string columnText(std::string_view text, const TableDefinition& table, int column);

}  // namespace talvo
