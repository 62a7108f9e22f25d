// The 177-byte record of a list table's row file (little-endian integers): font and background
// colour codes, strike-out and italic flags, two keys and the row text. No Qt: the fuzz target
// reads it too.
#pragma once

#include "global/global.h"

#include <array>
#include <cstdint>
#include <span>

namespace talvo {

using RowRecordBytes = std::array<std::uint8_t, RowRecordSize>;
RowRecordBytes encodeRowRecord(const RowRecord& row);
// Length bytes beyond their field are read as the field's capacity: a damaged row never reads
// past its record.
RowRecord decodeRowRecord(std::span<const std::uint8_t, RowRecordSize> bytes);

}  // namespace talvo
