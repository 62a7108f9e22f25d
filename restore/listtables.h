// List tables: the row files behind the table viewer and the operations that build them.
//
// A caller builds a table thus: OpenListTable; for each row NewListRow, one or more PutRowText,
// setting the row's keys and attributes in RowBuffer, and AppendRowBuffer (checked by the caller
// with CheckIoResult); then ShowListTable (optionally) and CloseListTable.
#pragma once

#include "global/global.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace talvo {

using SeparatorPositions = std::array<std::uint8_t, 22>;  // entries 1..22 of the table definition

// The 177-byte record of a row file (little-endian integers).
using RowRecordBytes = std::array<std::uint8_t, RowRecordSize>;
RowRecordBytes encodeRowRecord(const RowRecord& row);
// Length bytes beyond their field are read as the field's capacity: a damaged row never reads
// past its record.
RowRecord decodeRowRecord(std::span<const std::uint8_t, RowRecordSize> bytes);

// Row file of table level n: CurrentDrive + "\VOVOVAV" + "\bbb" + n.
std::string RowFileName(int level);

void OpenListTable(std::uint8_t width, const SeparatorPositions& separators, std::string_view header);
void NewListRow();
void ExpandTabs(PString<164>& text);
void PutRowText(std::uint8_t position, std::string_view text);
void CloseListTable();
void ShowListTable(std::uint16_t help);

// Writes RowBuffer as the next record of RowFile; reads the record at RowFile's position into it.
void AppendRowBuffer();
void ReadRowBuffer();

}  // namespace talvo
