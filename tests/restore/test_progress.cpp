// The restore's percentage: records written divided by the set's records per percent, rounded
// down, and what the restore window shows of it.
#include "global/global.h"
#include "restore/datensicher.h"
#include "restore/progress.h"

#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>

#include <cstdint>

namespace talvo {
namespace {

TEST(RestoreProgress, PercentIsTheCountByTheDivisorRoundedDown)
{
    struct Case {
        std::int32_t count, divisor, percent;
    };
    const Case cases[] = {
        {0, 3, 0},
        {1, 3, 0},  // rounded up, the first record would already show 1 %
        {2, 3, 0},
        {3, 3, 1},
        {5, 3, 1},
        {150, 3, 50},
        {299, 3, 99},  // rounded up, 100 % would stand before the last record
        {300, 3, 100},
        {1, 1, 1},
        {100, 1, 100},
        {250, 1, 100},  // never above 100
        {199, 2, 99},
        {1049, 105, 9},
        {5, 0, 5},  // a divisor of 0 counts as 1
        {2147483647, 1, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(restorePercent(c.count, c.divisor), c.percent)
            << c.count << " records, " << c.divisor << " per percent";
}

TEST(RestoreProgress, WindowShowsThePercentRoundedDown)
{
    Tdatensicherfrm form;
    ProgressTotal = 3;
    ProgressCount = 0;
    form.ShowProgress(false);
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    EXPECT_EQ(form.Label2->text().toStdString(), "   0 % eingelesen");
    while (ProgressCount < 299)
        form.ShowProgress(false);
    EXPECT_EQ(form.ProgressBar1->value(), 99);
    EXPECT_EQ(form.Label2->text().toStdString(), "  99 % eingelesen");
    form.ShowProgress(false);
    EXPECT_EQ(form.ProgressBar1->value(), 100);
    EXPECT_EQ(form.Label2->text().toStdString(), " 100 % eingelesen");
}

}  // namespace
}  // namespace talvo
