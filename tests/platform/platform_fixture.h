// Shared fixture of the platform tests: a private temporary folder holding a drive map, the
// mutex folder and anything else a test writes; every seam of the layer back at its default.
#pragma once

#include "platform/cp1252.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace talvo::platform::test {

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A ready drive: a folder "disk-<l>" beside the map and an entry <entryName> linking to it.
    fs::path addDrive(char letter, bool upperEntry = true);
    // A drive without a medium: an entry linking to a folder that does not exist.
    void addDriveWithoutMedium(char letter);
    // A marker "<letter><suffix>" beside the entries, holding `content`.
    void addMarker(char letter, const std::string& suffix, const std::string& content = "");

    static void writeHostFile(const fs::path& file, const std::string& content);
    static std::string readHostFile(const fs::path& file);
    // Names of a host folder, sorted.
    static std::vector<std::string> hostNames(const fs::path& folder);

    fs::path m_dir;  // everything of this test lives below it
    fs::path m_map;  // the drive map folder
    fs::path m_mutexes;  // the folder of the named mutexes

private:
    fs::path m_savedCwd;
};

// Drive C with the folders DATA and DATA\FOLDER and the ten-byte file DATA\ten.dat, for the
// tests of record files and their fault seams.
class RecordFileTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        m_c = addDrive('C');
        fs::create_directories(m_c / "DATA" / "FOLDER");
        writeHostFile(m_c / "DATA" / "ten.dat", "0123456789");
    }

    fs::path m_c;  // the host folder of drive C
};

// A helper program started with pipes on its standard input and output.
class ChildProcess {
public:
    // Runs argv[0] with argv, the environment of the test plus `extraEnv` ("NAME=value").
    explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of the child's output without its line end ("" at the end of the output).
    std::string readLine();
    void sendSignal(int signal);
    // Closes the child's input (asking it to end) and waits; returns its exit code (-1 when killed).
    int finish();

private:
    int m_pid = -1;
    int m_in = -1;  // our end of the child's standard input
    int m_out = -1;  // our end of the child's standard output
};

}  // namespace talvo::platform::test
