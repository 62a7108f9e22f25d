// Names in messages: bytes that show no character are written as \xNN, the rest as UTF-8.
#include "formats/shownname.h"

#include <gtest/gtest.h>

namespace talvo {
namespace {

TEST(ShownNameTest, BytesWithoutACharacterAreEscaped)
{
    struct Case {
        std::string_view name;
        std::string cp1252;
        std::string shown;
    } cases[] = {
        {"plain", "\\VOVOVAV\\KASSE\\STAMM.DAT", "\\VOVOVAV\\KASSE\\STAMM.DAT"},
        {"NUL inside", std::string("STAMM\0.DAT", 10), "STAMM\\x00.DAT"},
        {"NUL last", std::string("A\0", 2), "A\\x00"},
        {"controls and DEL", "\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
        {"undefined bytes", "\x81\x8D\x8F\x90\x9D", "\\x81\\x8D\\x8F\\x90\\x9D"},
        {"letters of CP1252", "\xE4\xDF\x80", "\xC3\xA4\xC3\x9F\xE2\x82\xAC"},  // ä ß €
        {"a backslash stays one", "\\x00", "\\x00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownName(c.cp1252), c.shown) << c.name;
}

TEST(ShownNameTest, HostNamesKeepTheirCharactersAndEscapeTheRest)
{
    struct Case {
        std::string_view name;
        std::string host;
        std::string shown;
    } cases[] = {
        {"UTF-8",
         "/tmp/Gr\xC3\xB6\xC3\x9F"
         "e",
         "/tmp/Gr\xC3\xB6\xC3\x9F"
         "e"},
        {"newline", "a\nb", "a\\x0Ab"},
        {"a lone continuation byte", "a\x80z", "a\\x80z"},
        {"a sequence cut short", "a\xC3", "a\\xC3"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"a C1 control as UTF-8", "\xC2\x85", "\\xC2\\x85"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownHostName(c.host), c.shown) << c.name;
}

}  // namespace
}  // namespace talvo
