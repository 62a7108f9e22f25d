// How the program finds the runtime of a medium it was started from, and the display it asks for.
#include "resources/runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace talvo::runtime {
namespace {

TEST(Runtime, ARuntimeIsFoundByItsQtConfAndNamesItsPluginFolder)
{
    const fs::path root = fs::path(::testing::TempDir()) / ("talvo-runtime-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "medium/runtime/bin");
    fs::create_directories(root / "build/bin");
    std::ofstream(root / "medium/runtime/qt.conf") << "[Paths]\nPrefix = .\nPlugins = plugins\n";
    fs::create_directories(root / "other/runtime/bin");
    std::ofstream(root / "other/runtime/qt.conf") << "[Paths]\nPlugins = ../qt/plugins\n";
    fs::create_directories(root / "bare/runtime/bin");
    std::ofstream(root / "bare/runtime/qt.conf") << "";

    EXPECT_EQ(runtimeFolderOf((root / "medium/runtime/bin").string()), (root / "medium/runtime").string());
    EXPECT_EQ(runtimeFolderOf((root / "build/bin").string()), "");  // the build tree: nothing changes
    EXPECT_EQ(runtimeFolderOf(""), "");
    EXPECT_EQ(pluginFolder((root / "medium/runtime/qt.conf").string()), (root / "medium/runtime/plugins").string());
    EXPECT_EQ(pluginFolder((root / "other/runtime/qt.conf").string()), (root / "other/qt/plugins").string());
    EXPECT_EQ(pluginFolder((root / "bare/runtime/qt.conf").string()), (root / "bare/runtime/plugins").string());
    fs::remove_all(root);
}

TEST(Runtime, TheDisplayPlatformFollowsTheSession)
{
    struct Case {
        const char* qpa;
        const char* x11;
        const char* wayland;
        const char* platform;
    };
    const Case cases[] = {
        {nullptr, ":0", nullptr, "xcb"},
        {nullptr, ":0", "wayland-0", "xcb;wayland"},  // XWayland first: windows are placed exactly
        {nullptr, nullptr, "wayland-0", "wayland"},
        {"", "", "wayland-0", "wayland"},
        {"offscreen", nullptr, nullptr, "offscreen"},  // the user's choice stays
        {nullptr, nullptr, nullptr, ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platformFor(c.qpa, c.x11, c.wayland), c.platform)
            << (c.qpa ? c.qpa : "-") << " " << (c.x11 ? c.x11 : "-") << " " << (c.wayland ? c.wayland : "-");
}

}  // namespace
}  // namespace talvo::runtime
