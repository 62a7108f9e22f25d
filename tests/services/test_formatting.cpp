/*
 * Checks the two padding helpers at the edges of their ranges, where a width is zero, too small
 * for the number or above the cap.
 */
#include "services/formatting.h"

#include <gtest/gtest.h>

namespace talvo {
namespace {

TEST(Formatting, IntToPaddedText)
{
    struct Case {
        std::int32_t value;
        std::uint8_t width;
        const char* expected;
    };
    // For width 25, 24 blanks and the 7 would be needed; the first 20 characters stay, so the
    // digit is lost.
    const Case cases[] = {
        {8, 0, "8"},
        {0, 0, "0"},
        {12, 4, "  12"},
        {-5, 3, " -5"},
        {12345, 4, "12345"},  // never cut to the width
        {-2147483648, 0, "-2147483648"},
        {7, 25, "                    "},  // the field is cut to 20 characters: all blanks
        {101, 4, " 101"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntToPaddedText(c.value, c.width).str(), c.expected) << c.value << " width " << int(c.width);
}

TEST(Formatting, BlankText)
{
    EXPECT_EQ(BlankText(0).str(), "");
    EXPECT_EQ(BlankText(3).str(), "   ");
    // The cap is 162, two less than this request.
    EXPECT_EQ(BlankText(164).length(), 162u);
    EXPECT_EQ(BlankText(200).length(), 162u);
}

}  // namespace
}  // namespace talvo
