#include "platform/cp1252.h"

#include <array>
#include <cstdint>

namespace talvo {
namespace {

// Code points of the bytes 0x80..0x9F; 0 marks the five bytes CP1252 leaves undefined.
constexpr std::array<char32_t, 32> HighControlBlock = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,  // 88..8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
};

constexpr char32_t ReplacementChar = 0xFFFD;

char32_t codePointOf(unsigned char b)
{
    if (b >= 0x80 && b <= 0x9F) {
        char32_t cp = HighControlBlock[b - 0x80];
        return cp != 0 ? cp : ReplacementChar;
    }
    return b;  // ASCII and 0xA0..0xFF equal their Latin-1 code points
}

// The CP1252 byte of a code point, or -1 when CP1252 cannot hold it.
int byteOf(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (std::size_t i = 0; i < HighControlBlock.size(); ++i) {
        if (HighControlBlock[i] != 0 && HighControlBlock[i] == cp)
            return static_cast<int>(0x80 + i);
    }
    return -1;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns -1 for a malformed sequence
// (overlong forms, surrogates and values above U+10FFFF included), consuming one byte.
long decodeUtf8(std::string_view s, std::size_t& i)
{
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return -1;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return static_cast<long>(cp);
}

}  // namespace

std::string toCp1252(std::string_view utf8, bool* ok)
{
    std::string out;
    out.reserve(utf8.size());
    bool allHeld = true;
    for (std::size_t i = 0; i < utf8.size();) {
        long cp = decodeUtf8(utf8, i);
        int b = cp < 0 ? -1 : byteOf(static_cast<char32_t>(cp));
        if (b < 0) {
            allHeld = false;
            out += '?';
        } else {
            out += static_cast<char>(b);
        }
    }
    if (ok)
        *ok = allHeld;
    return out;
}

std::string fromCp1252(std::string_view cp1252)
{
    std::string out;
    out.reserve(cp1252.size() * 2);
    for (char c : cp1252)
        appendUtf8(out, codePointOf(static_cast<unsigned char>(c)));
    return out;
}

char upperCp1252(char c)
{
    auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z')
        return static_cast<char>(b - 0x20);
    // à..þ map 0x20 down; ÷ (0xF7) is no letter, ß and ÿ have no upper case in their places.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7)
        return static_cast<char>(b - 0x20);
    switch (b) {
    case 0x9A:
        return static_cast<char>(0x8A);  // š -> Š
    case 0x9C:
        return static_cast<char>(0x8C);  // œ -> Œ
    case 0x9E:
        return static_cast<char>(0x8E);  // ž -> Ž
    default:
        return c;
    }
}

std::string upperCp1252(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = upperCp1252(c);
    return out;
}

std::string upperAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    }
    return out;
}

bool equalsIgnoreCaseCp1252(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upperCp1252(a[i]) != upperCp1252(b[i]))
            return false;
    }
    return true;
}

}  // namespace talvo
