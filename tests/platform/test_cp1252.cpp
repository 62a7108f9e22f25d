// CP1252 <-> UTF-8 and the case rules of program names.
#include "platform/cp1252.h"

#include <gtest/gtest.h>

#include <string>

namespace talvo {
namespace {

// Checks the conversion between CP1252 and UTF-8 and the case rules built on the code page, mostly
// from tables of inputs and expected results. byte() turns a code number into a one-character
// string, so expected values do not depend on the encoding of this source. One table pins chosen
// characters in both directions, a loop over all 256 byte values covers the rest, and further
// tables take text that cannot be converted and letters that do or do not change case. The tests
// share no state.
std::string byte(int b)
{
    return std::string(1, static_cast<char>(b));
}

struct Mapping {
    int cp1252;
    const char* utf8;
};

class Cp1252Mapping : public ::testing::TestWithParam<Mapping> { };

TEST_P(Cp1252Mapping, ConvertsBothWays)
{
    const Mapping& m = GetParam();
    EXPECT_EQ(fromCp1252(byte(m.cp1252)), m.utf8);
    // Starts as false, so the check below proves that toCp1252 sets the flag on success and does
    // not just leave it alone.
    bool ok = false;
    EXPECT_EQ(toCp1252(m.utf8, &ok), byte(m.cp1252));
    EXPECT_TRUE(ok);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp1252Mapping,
    ::testing::Values(Mapping{0x41, "A"}, Mapping{0x7F, "\x7F"}, Mapping{0x80, "€"}, Mapping{0x82, "‚"},
                      Mapping{0x83, "ƒ"}, Mapping{0x85, "…"}, Mapping{0x8A, "Š"}, Mapping{0x8C, "Œ"},
                      Mapping{0x8E, "Ž"}, Mapping{0x91, "‘"}, Mapping{0x93, "“"}, Mapping{0x96, "–"},
                      Mapping{0x97, "—"}, Mapping{0x99, "™"}, Mapping{0x9A, "š"}, Mapping{0x9C, "œ"},
                      Mapping{0x9E, "ž"}, Mapping{0x9F, "Ÿ"}, Mapping{0xA0, "\u00A0"}, Mapping{0xA7, "§"},
                      Mapping{0xC4, "Ä"}, Mapping{0xD6, "Ö"}, Mapping{0xDC, "Ü"}, Mapping{0xDF, "ß"},
                      Mapping{0xE4, "ä"}, Mapping{0xF6, "ö"}, Mapping{0xFC, "ü"}, Mapping{0xFF, "ÿ"}),
    [](const auto& info) {
        static const char hex[] = "0123456789ABCDEF";
        const int b = info.param.cp1252;
        // Googletest wants unique names of letters, digits and underscores, so the byte is spelled
        // in hex: 0x8A gives 8 and 10, hence "Byte8A".
        return std::string("Byte") + hex[b >> 4] + hex[b & 15];
    });

TEST(Cp1252, EveryDefinedByteSurvivesTheRoundTrip)
{
    const std::string undefined = "\x81\x8D\x8F\x90\x9D";
    for (int b = 0; b < 256; ++b) {
        // Byte 0 is in the loop too: its text has length one, so the NUL must pass through both
        // conversions without ending the string.
        std::string text = byte(b);
        bool ok = false;
        std::string back = toCp1252(fromCp1252(text), &ok);
        if (undefined.find(static_cast<char>(b)) != std::string::npos) {
            EXPECT_EQ(fromCp1252(text), "\uFFFD") << b;
            EXPECT_EQ(back, "?") << b;
            EXPECT_FALSE(ok) << b;
        } else {
            EXPECT_EQ(back, text) << b;
            EXPECT_TRUE(ok) << b;
        }
    }
}

TEST(Cp1252, TextsCp1252CannotHoldBecomeQuestionMarks)
{
    struct Case {
        const char* utf8;
        const char* expected;
    } cases[] = {
        {"日本", "??"},  // outside the code page
        {"a\xC3", "a?"},  // cut sequence
        {"\xC0\xAF", "??"},  // overlong form of "/"
        {"\xED\xA0\x80x", "???x"},  // surrogate
        {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
        {"\xC2\x81", "?"},  // a C1 control CP1252 does not define
        {"\xFF", "?"},  // no UTF-8 lead byte
    };
    for (const auto& c : cases) {
        bool ok = true;
        EXPECT_EQ(toCp1252(c.utf8, &ok), c.expected) << c.utf8;
        EXPECT_FALSE(ok) << c.utf8;
    }
    bool ok = false;
    EXPECT_EQ(toCp1252("Ratgeber für Vereinsbuchführung.pdf", &ok),
              "Ratgeber f" + byte(0xFC) + "r Vereinsbuchf" + byte(0xFC) + "hrung.pdf");
    EXPECT_TRUE(ok);
    EXPECT_EQ(cp("Ungültige"), "Ung" + byte(0xFC) + "ltige");
}

TEST(Cp1252, UpperCase)
{
    struct Case {
        int in;
        int out;
    } cases[] = {
        {'a', 'A'},   {'z', 'Z'}, {'A', 'A'}, {'1', '1'}, {'{', '{'}, {0xE4, 0xC4},  // ä
        {0xF6, 0xD6},  // ö
        {0xFC, 0xDC},  // ü
        {0xE0, 0xC0},  // à
        {0xE9, 0xC9},  // é
        {0xFE, 0xDE},  // þ
        {0xDF, 0xDF},  // ß has no upper case of its own
        {0xFF, 0xFF},  // ÿ stays
        {0xF7, 0xF7},  // ÷ is no letter
        {0xC4, 0xC4},  // Ä stays
        {0x9A, 0x8A},  // š
        {0x9C, 0x8C},  // œ
        {0x9E, 0x8E},  // ž
        {0xB5, 0xB5},  // µ stays
    };
    for (const auto& c : cases) {
        // The cast keeps the comparison right where char is signed: 0xC4 would otherwise come back
        // as -60 and not match 196.
        EXPECT_EQ(static_cast<unsigned char>(upperCp1252(static_cast<char>(c.in))), c.out) << c.in;
    }
    EXPECT_EQ(upperCp1252(cp("Vereinsbuchführung.pdf")), cp("VEREINSBUCHFÜHRUNG.PDF"));
    EXPECT_EQ(upperAscii(cp("vovovav.äb")), cp("VOVOVAV.äB"));
}

TEST(Cp1252, EqualityIgnoringCase)
{
    // Folding works byte by byte, so ß does not match SS: "straße" has six bytes in CP1252,
    // "STRASSE" seven. A mere prefix is not equal either.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"stamm.dat", "STAMM.DAT", true},
        {"Ratgeber für", "RATGEBER FÜR", true},
        {"Öl", "öL", true},
        {"straße", "STRASSE", false},
        {"stamm.dat", "stamm.da", false},
        {"", "", true},
        {"a", "b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoreCaseCp1252(cp(c.a), cp(c.b)), c.equal) << c.a << " / " << c.b;
    }
}

}  // namespace
}  // namespace talvo
