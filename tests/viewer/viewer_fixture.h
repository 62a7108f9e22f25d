// Shared by the list-table and viewer tests: a temporary drive map with drive C current, the
// catalogue loaded, the program folder present, a scripted user, and helpers that build a table
// the way its callers do.
#pragma once

#include "global/global.h"
#include "viewer/listtables.h"
#include "tests/support/modalscript.h"
#include "tests/support/tempdrives.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::test {

// Thrown by the process end hook in place of ending the test program.
struct ProcessEnded {
    int code;
};

// One row as a caller fills it: the text at position 1 and the attributes.
struct TableRow {
    std::string text;  // CP1252
    std::int32_t key1 = 0;
    const char* font = "1";
    const char* background = "4";
    std::uint8_t italic = 0;
    std::uint8_t strikeOut = 0;
};

class ListTableTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // OpenListTable, one NewListRow / PutRowText / AppendRowBuffer per row, then the current row.
    void buildTable(std::uint8_t width, const SeparatorPositions& separators, const std::string& header,
                    const std::vector<TableRow>& rows, std::uint16_t currentRow = 1);
    // `count` rows "Zeile i" with key i, in one 50-character column.
    void buildRows(int count, std::uint16_t currentRow = 1);
    // The work area the viewer sizes itself by.
    void setWorkArea(int width, int height);
    // Runs `action`, which must end the process through the fatal report; returns the report's text.
    template <typename Action> std::string fatalReport(Action action);

    TempDrives drives;
    ModalScript user;
};

SeparatorPositions separatorsOf(std::initializer_list<std::uint8_t> positions);

// The separator mark of row texts, and a run of blanks.
inline const std::string B3(1, '\xB3');
inline std::string blanks(std::size_t n)
{
    return std::string(n, ' ');
}
std::string rowFileBytes(const TempDrives& drives, int level);

template <typename Action> std::string ListTableTest::fatalReport(Action action)
{
    bool ended = false;
    try {
        action();
    } catch (const ProcessEnded&) {
        ended = true;
    }
    EXPECT_TRUE(ended) << "the program went on after the report";
    return user.shown().empty() ? std::string() : user.shown().back().text;
}

}  // namespace talvo::test
