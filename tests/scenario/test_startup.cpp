#include "tests/support/scenario.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// True when /proc/locks lists a lock of process `pid` on the file.
bool holdsFileLock(pid_t pid, const fs::path& file)
{
    struct stat info { };
    if (::stat(file.c_str(), &info) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string inode = ":" + std::to_string(info.st_ino);
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner, where;
        fields >> number >> kind >> mode >> access >> owner >> where;
        if (owner == std::to_string(pid) && where.size() > inode.size()
            && where.compare(where.size() - inode.size(), inode.size(), inode) == 0)
            return true;
    }
    return false;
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
        SCOPED_TRACE("held: " + c.held.front() + (c.held.size() > 1 ? " and " + c.held.back() : ""));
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

// The guard's question to Wine, answered by a stand-in "wine" on PATH as the probe would answer
// (the Wine scenarios run the real one).
TEST(StartupGuard, WhatWineSaysJoinsTheOwnNames)
{
    struct Case {
        const char* what;
        std::vector<std::string> heldHere;  // by mutex-holder
        std::string wineSays;  // empty: no wine on PATH
        const char* message;  // nullptr: the setup window comes up
        const char* note;  // on standard error; nullptr: none
    };
    const std::string bomtrax = R"(printf 'free TALVO.EXE\nheld BOMTRAX.EXE\nfree FENIK.EXE\ndone\n')";
    const Case cases[] = {
        {"a sibling under Wine", {}, bomtrax, "BOMTRAX läuft bereits!", nullptr},
        {"the first name found in either place", {"FENIK.EXE"}, bomtrax, "BOMTRAX läuft bereits!", nullptr},
        {"the own names still count", {"TALVO.EXE"}, bomtrax, "TALVO läuft bereits!", nullptr},
        {"a Wine without an answer leaves the guard its own check",
         {},
         "exit 0",
         nullptr,
         "start-up guard: Wine ended without an answer; programs under Wine are not seen"},
        {"no wine: no error", {}, "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Scenario s;
        const fs::path drive = s.addDrive('C');
        s.startIn(s.addDrive('D'));
        fs::create_directories(s.root() / "prefix/dosdevices");
        s.setEnvironment("WINEPREFIX", (s.root() / "prefix").string());
        fs::create_directories(s.root() / "bin");
        if (!c.wineSays.empty()) {
            std::ofstream(s.root() / "bin/wine") << "#!/bin/sh\n" << c.wineSays << "\n";
            fs::permissions(s.root() / "bin/wine", fs::perms::owner_all);
        }
        s.setEnvironment("PATH", (s.root() / "bin").string());  // the stand-in alone: never a real wine
        s.holdMutexes(c.heldHere);
        s.pressCancel();
        const RunResult r = s.run();
        if (c.message) {
            ASSERT_EQ(r.shown.size(), 1u) << c.what << "\n" << r.log;
            EXPECT_EQ(r.shown[0].text, c.message) << c.what;
            EXPECT_TRUE(r.preset.empty()) << c.what;
        } else {
            EXPECT_TRUE(r.shown.empty()) << c.what;
            EXPECT_EQ(r.preset, "C") << c.what;
        }
        EXPECT_EQ(r.end, "return") << c.what;
        if (c.note)
            EXPECT_NE(r.log.find(c.note), std::string::npos) << c.what << ": " << r.log;
        else
            EXPECT_EQ(r.log.find("start-up guard"), std::string::npos) << c.what << ": " << r.log;
        EXPECT_TRUE(isEmptyFolder(drive)) << c.what;
    }
}

TEST(StartupGuard, StartedThroughTheLoaderTheProbeBesideTheInstallerIsAsked)
{
    // As a medium's launcher starts it: /proc/self/exe then names the loader, not the installer.
    const fs::path loader = "/lib64/ld-linux-x86-64.so.2";
    ASSERT_TRUE(fs::exists(loader));
    Scenario s;
    s.addDrive('C');
    const fs::path d = s.addDrive('D');
    fs::create_directories(s.root() / "prefix/dosdevices");
    fs::create_directories(s.root() / "bin");
    const fs::path called = s.root() / "called";
    // Builtins only, as PATH holds the stand-in alone; the line end says the line is whole.
    std::ofstream(s.root() / "bin/wine")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << called.string()
        << "'\nprintf 'held TALVO.EXE\\nfree BOMTRAX.EXE\\nfree FENIK.EXE\\ndone\\n'\n";
    fs::permissions(s.root() / "bin/wine", fs::perms::owner_all);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TALVO_DRIVES", s.drivesFolder().c_str(), 1);
        ::setenv("TALVO_MUTEX_DIR", (s.root() / "mutexes").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("WINEPREFIX", (s.root() / "prefix").c_str(), 1);
        ::setenv("PATH", (s.root() / "bin").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", TALVO_TEST_RUNTIME_DIR, 0);
        if (::chdir(d.c_str()) != 0)
            _exit(90);
        const std::string program = (binFolder() / "setup").string();
        ::execl(loader.c_str(), loader.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The guard has asked once the stand-in wrote down what it was given; the program then
    // waits at the guard's message, and is ended.
    int status = 0;
    bool ended = false;
    auto written = [&] {
        std::ifstream in(called);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.ends_with('\n') ? text.substr(0, text.size() - 1) : std::string();
    };
    for (int attempt = 0; attempt < 1500 && written().empty() && !ended; ++attempt) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_EQ(written(), fs::canonical(binFolder() / "talvo-mutex-probe.exe").string());
}

TEST(StartupGuard, SecondCopyOfTheInstallerIsRefused)
{
    Scenario s;
    s.addDrive('C');
    const fs::path d = s.addDrive('D');
    s.startIn(d);

    // The first copy: the real program, waiting at its setup window.
    const pid_t first = ::fork();
    if (first == 0) {
        ::setenv("TALVO_DRIVES", s.drivesFolder().c_str(), 1);
        ::setenv("TALVO_MUTEX_DIR", (s.root() / "mutexes").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("XDG_RUNTIME_DIR", TALVO_TEST_RUNTIME_DIR, 0);
        if (::chdir(d.c_str()) != 0)
            _exit(90);
        const std::string program = (binFolder() / "setup").string();
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // It holds the name once the kernel lists its lock on the name's file (looking never takes it).
    bool held = false;
    for (int attempt = 0; attempt < 500 && !held; ++attempt) {
        held = holdsFileLock(first, s.root() / "mutexes" / "TALVO.EXE.lock");
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const RunResult second = s.run();
    ::kill(first, SIGTERM);
    ::waitpid(first, nullptr, 0);
    ASSERT_TRUE(held) << "the first copy never took its name";
    ASSERT_EQ(second.shown.size(), 1u);
    EXPECT_EQ(second.shown[0].text, "TALVO läuft bereits!");
    EXPECT_EQ(second.end, "return");
    EXPECT_EQ(second.exitCode, 0);
}

TEST(StartupGuard, MissingDriveMapIsNamed)
{
    Scenario s;
    fs::remove_all(s.drivesFolder());
    s.startIn(s.root());
    const RunResult r = s.run();
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_NE(r.shown[0].text.find("TALVO_DRIVES"), std::string::npos) << r.shown[0].text;
    // The user reads German; the developer's detail is on standard error.
    EXPECT_NE(r.shown[0].text.find("nennt keinen Ordner"), std::string::npos) << r.shown[0].text;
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
        {"A", invalid.c_str()}, {"b", invalid.c_str()}, {"", invalid.c_str()}, {"Q", invalid.c_str()},  // no such drive
        {"N", invalid.c_str()},  // a drive without medium
        {"1", invalid.c_str()}, {"E", space.c_str()},  // 7,999,999 bytes free
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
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
