// The 177-byte record of a list table's row file (little-endian integers): font and background
// colour codes, strike-out and italic flags, two keys and the row text. No Qt: the fuzz target
// reads it too.
#pragma once

#include "platform/pstring.h"

#include <array>
#include <cstdint>
#include <span>

namespace talvo {

inline constexpr std::size_t RowRecordSize = 177;

struct RowRecord {
    PString<1> fontColour;
    PString<1> backgroundColour;
    std::uint8_t strikeOut = 0;
    std::uint8_t italic = 0;
    std::int32_t key1 = 0;
    std::int16_t key2 = 0;
    PString<164> text;
};

using RowRecordBytes = std::array<std::uint8_t, RowRecordSize>;
RowRecordBytes encodeRowRecord(const RowRecord& row);
// Length bytes beyond their field are read as the field's capacity: a damaged row never reads
// past its record.
RowRecord decodeRowRecord(std::span<const std::uint8_t, RowRecordSize> bytes);

}  // namespace talvo
