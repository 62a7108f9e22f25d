// Test main for in-process GUI tests: one QApplication on the offscreen platform.
#include "resources/fonts.h"
#include "resources/resources.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("XDG_RUNTIME_DIR", TALVO_TEST_RUNTIME_DIR, 0);
    QApplication app(argc, argv);
    talvo::installFontSubstitutions();
    talvo::initTalvoResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
