// How a name taken from an outside file (CP1252) appears in a message: as UTF-8, with every byte
// that shows no character (NUL and the other control bytes, the five bytes CP1252 leaves
// undefined) written as \xNN, so that a message never stops at a NUL or hides what is there.
#pragma once

#include <string>
#include <string_view>

namespace talvo {

std::string shownName(std::string_view cp1252);

// The same for a host name (UTF-8 as far as it is valid): control characters and bytes that are
// not valid UTF-8 are written as \xNN.
std::string shownHostName(std::string_view name);

}  // namespace talvo
