// Conversion between the program's CP1252 texts and UTF-8 (host file names, source literals, Qt).
#pragma once

#include <string>
#include <string_view>

namespace talvo {

// UTF-8 to CP1252. Characters CP1252 cannot hold become '?' and clear *ok when given.
std::string toCp1252(std::string_view utf8, bool* ok = nullptr);

// Short name for source literals: cp("Ungültige Laufwerkbezeichnung").
inline std::string cp(std::string_view utf8)
{
    return toCp1252(utf8);
}

// CP1252 to UTF-8. The five byte values CP1252 leaves undefined map to U+FFFD.
std::string fromCp1252(std::string_view cp1252);

// Upper case of one CP1252 character (ASCII and the accented Latin letters, ä -> Ä).
char upperCp1252(char c);
std::string upperCp1252(std::string_view s);
// Upper case of the ASCII letters only (a..z), as the drive scans compare names.
std::string upperAscii(std::string_view s);

// Case-insensitive equality of two CP1252 texts.
bool equalsIgnoreCaseCp1252(std::string_view a, std::string_view b);

}  // namespace talvo
