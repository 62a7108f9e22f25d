// Number and text formatting (unit rout).
#pragma once

#include "platform/pstring.h"

#include <cstdint>
#include <string>

namespace talvo {

// Decimal rendering, right-aligned in `width` blanks when shorter; at most 20 characters.
PString<20> IntToPaddedText(std::int32_t value, std::uint8_t width);
// min(count, 162) blanks.
PString<162> BlankText(std::uint8_t count);

}  // namespace talvo
