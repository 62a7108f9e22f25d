#include "tests/support/scenario.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace talvo::test {
namespace {

const std::string SetupCaption = "Installationsprogramm für TALVO das Kassenbuchprogramm";

std::vector<std::string> windows(const RunResult& r)
{
    std::vector<std::string> out;
    for (const auto& s : r.shown)
        out.push_back(s.window);
    return out;
}

bool isEmptyFolder(const fs::path& p)
{
    return fs::is_directory(p) && fs::is_empty(p);
}

TEST(StartupGuard, RunningProgramsStopTheInstaller)
{
    struct Case {
        std::vector<std::string> held;
        const char* message;
    };
    const Case cases[] = {
        {{"TALVO.EXE"}, "TALVO läuft bereits!"},  // also: a second copy of the installer
        {{"BOMTRAX.EXE"}, "BOMTRAX läuft bereits!"},
        {{"FENIK.EXE"}, "FENIK läuft bereits!"},
        {{"FENIK.EXE", "BOMTRAX.EXE"}, "BOMTRAX läuft bereits!"},  // only the first found is reported
    };
    for (const Case& c : cases) {
        Scenario s;
        s.addDrive('C');
        s.startIn(s.addDrive('D'));
        s.holdMutexes(c.held);
        const RunResult r = s.run();
        ASSERT_EQ(r.shown.size(), 1u) << c.message;
        EXPECT_EQ(r.shown[0].window, "messagebox");
        EXPECT_EQ(r.shown[0].text, c.message);
        EXPECT_EQ(r.end, "return");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.preset.empty());  // the setup window never came up
    }
}

TEST(StartupGuard, MissingDriveMapIsNamed)
{
    Scenario s;
    fs::remove_all(s.drivesFolder());
    s.startIn(s.root());
    const RunResult r = s.run();
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_NE(r.shown[0].text.find("TALVO_DRIVES"), std::string::npos) << r.shown[0].text;
    EXPECT_NE(r.log.find("TALVO_DRIVES"), std::string::npos);
    EXPECT_EQ(r.end, "return");
}

TEST(SetupWindow, EscapeClosesWithoutInstalling)
{
    Scenario s;
    const fs::path c = s.addDrive('C');
    s.startIn(s.addDrive('D'));
    s.pressCancel();
    const RunResult r = s.run();
    EXPECT_TRUE(r.shown.empty());
    EXPECT_EQ(r.preset, "C");
    EXPECT_EQ(r.end, "return");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(isEmptyFolder(c));
}

TEST(InstallationRun, RefusedDriveLettersAndTooLittleSpace)
{
    struct Case {
        const char* typed;
        const char* message;
    };
    const std::string invalid = "Ungültige Laufwerkbezeichnung";
    const std::string space = "Auf dem Laufwerk ist nicht genügend Speicherplatz frei. TALVO benötigt mind. 8 MB";
    const Case cases[] = {
        {"A", invalid.c_str()},  {"b", invalid.c_str()}, {"", invalid.c_str()},
        {"Q", invalid.c_str()},            // no such drive
        {"N", invalid.c_str()},            // a drive without medium
        {"1", invalid.c_str()},
        {"E", space.c_str()},              // 7,999,999 bytes free
    };
    for (const Case& c : cases) {
        Scenario s;
        const fs::path cRoot = s.addDrive('C');
        const fs::path eRoot = s.addDrive('E');
        s.addDriveWithoutMedium('N');
        s.setFreeBytes('E', 7999999);
        s.startIn(s.addDrive('D'));
        s.typeDrive(c.typed);
        const RunResult r = s.run();
        ASSERT_EQ(windows(r), (std::vector<std::string>{"messagebox", "messagebox", "Tendebildfrm"})) << c.typed;
        EXPECT_EQ(r.shown[0].text, c.message) << c.typed;
        EXPECT_EQ(r.shown[1].text, "Installation abgebrochen");
        EXPECT_EQ(r.shown[2].caption, SetupCaption);
        EXPECT_EQ(r.end, "exitProcess");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(isEmptyFolder(cRoot)) << c.typed;
        EXPECT_TRUE(isEmptyFolder(eRoot)) << c.typed;
    }
}

TEST(InstallationRun, ExactlyEightMillionBytesPass)
{
    for (const char* typed : {"e", "E:"}) {  // lower case is used as upper case; only the first character counts
        Scenario s;
        s.addDrive('C');
        const fs::path e = s.addDrive('E');
        s.setFreeBytes('E', 8000000);
        s.startIn(s.addDrive('D'));  // no package on this medium
        s.typeDrive(typed);
        const RunResult r = s.run();
        EXPECT_EQ(r.edit, std::string(typed) == "e" ? "E" : "E:");
        for (const char* folder : {"VOVOVAV", "VOVOVAV/KASSE", "VOVOVAV/TDB", "VOVOVAV/BILDER", "VOVOVAV/SPOOL"})
            EXPECT_TRUE(fs::is_directory(e / folder)) << folder;
        ASSERT_GE(r.shown.size(), 2u);
        EXPECT_EQ(r.shown[0].text, "Probleme bei der Installation;Fehler :1/2 Bitte wenden Sie sich an KORVAN");
        EXPECT_EQ(r.shown[1].text, "Installation abgebrochen");
        EXPECT_EQ(r.end, "exitProcess");
    }
}

}  // namespace
}  // namespace talvo::test
