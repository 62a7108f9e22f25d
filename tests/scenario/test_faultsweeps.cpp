// Fault sweeps over whole installation runs from the demo medium: the platform ends the process
// at the k-th write or rename (crash consistency), or fails the k-th read or write with a chosen
// result, or gives a short write without a result (I/O faults). Whatever k, a run never reports
// success for work that failed, and no file that was there before loses a byte.
//
// TALVO_FAULT_STRIDE sets the step between the k tried (default: a short spread for CI);
// scripts/faults.sh runs every k. Each sweep prints its counts.
#include "formats/backupformat.h"
#include "formats/packageformat.h"
#include "global/global.h"
#include "platform/cp1252.h"
#include "tests/support/scenario.h"
#include "tests/support/tempdrives.h"

#include <QDialog>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace talvo::test {
namespace {

const std::string Success = "Die Installation von TALVO wurde erfolgreich abgeschlossen.";
const std::string Aborted = "Installation abgebrochen";

using Bytes = std::vector<std::uint8_t>;
using Snapshot = std::map<std::string, Bytes>;  // host path below a drive root (UTF-8) -> bytes

Snapshot snapshot(const fs::path& root)
{
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).generic_string()] = readBytes(entry.path());
    return files;
}

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// What a complete installation from the demo medium holds: the package entries (drive-relative
// host paths in upper case) and the data files decoded from the set.
struct Expected {
    std::map<std::string, Bytes> programFiles;
    std::map<std::string, Bytes> dataFiles;  // by upper-case file name
};

const Expected& expected()
{
    static const Expected e = [] {
        Expected out;
        const fs::path medium = demoMediumFolder();
        const Bytes directory = readBytes(medium / "t_alvoD.000");
        const Bytes data = readBytes(medium / "t_alvoD.dat");
        const PackageDirectoryParse package = parsePackageDirectory(directory);
        const PackageCheck check = checkPackage(package.directory, data);
        for (std::size_t i = 0; i < package.directory.entries.size(); ++i) {
            std::string path = fromCp1252(package.directory.entries[i].path);
            std::replace(path.begin(), path.end(), '\\', '/');
            out.programFiles[upper(path.substr(1))] = packageEntryContents(package.directory, check, data, i);
        }
        const Bytes setDirectory = readBytes(medium / "KAS00000.W01");
        const Bytes volume = readBytes(medium / "KAS00000.001");
        const BackupDirectoryParse set = parseBackupDirectory(setDirectory, "KAS00000.W01");
        for (std::size_t i = 0; i < set.directory.entries.size(); ++i) {
            const std::string& path = set.directory.entries[i].path;
            out.dataFiles[upper(path.substr(path.find_last_of('\\') + 1))] =
                backupEntryContents(set.directory, volume, i);
        }
        return out;
    }();
    return e;
}

// The file of a snapshot whose path equals `upperPath` ignoring case.
const Bytes* findIgnoringCase(const Snapshot& files, const std::string& upperPath)
{
    for (const auto& [path, bytes] : files)
        if (upper(path) == upperPath)
            return &bytes;
    return nullptr;
}

// True when drive C holds a complete installation: every program file and every data file
// with the bytes of the medium.
bool completeInstallation(const fs::path& c, const std::string& masterVersion = "4.3")
{
    const Snapshot now = snapshot(c);
    for (const auto& [path, bytes] : expected().programFiles) {
        const Bytes* found = findIgnoringCase(now, path);
        if (found == nullptr || *found != bytes)
            return false;
    }
    for (const auto& [name, bytes] : expected().dataFiles) {
        const Bytes* found = findIgnoringCase(now, "VOVOVAV/KASSE/" + name);
        if (found == nullptr)
            return false;
        Bytes wanted = bytes;
        if (name == "STAMM.DAT" && masterVersion != "4.3") {
            // Data converted by the run: only the conversion's two fields differ.
            wanted[MasterField::ConversionByte] = 0;
        }
        if (*found != wanted)
            return false;
    }
    return true;
}

// Bytes of the files of `before` that are no longer there unchanged. A data file that a restore
// replaced counts as kept when its bytes lie in a folder ALTnnn of the data folder.
std::uint64_t bytesLost(const Snapshot& before, const fs::path& root, const std::set<std::string>& mayChange = {})
{
    const Snapshot now = snapshot(root);
    std::uint64_t lost = 0;
    for (const auto& [path, bytes] : before) {
        if (mayChange.count(upper(path)) != 0)
            continue;
        const Bytes* found = findIgnoringCase(now, upper(path));
        if (found != nullptr && *found == bytes)
            continue;
        bool kept = false;
        const std::string name = upper(path.substr(path.find_last_of('/') + 1));
        for (const auto& [other, otherBytes] : now)
            if (upper(other).starts_with("VOVOVAV/KASSE/ALT") && upper(other).ends_with("/" + name)
                && otherBytes == bytes)
                kept = true;
        if (!kept)
            lost += bytes.size();
    }
    return lost;
}

enum class Outcome { Success, ClearFailure, FalseSuccess, Broken };

// A run ended with the success message or with a message that says it failed, and the process
// ended as the program ends it (no abort, no hang).
Outcome judge(const RunResult& r, bool complete)
{
    const bool orderlyEnd = r.end == "exitProcess" || r.end == "halt";
    if (!orderlyEnd)
        return Outcome::Broken;
    // The closing information 32 claims success even when a failed read of the catalogue left
    // its text empty.
    bool claimed = r.showedText(Success);
    for (const Shown& s : r.shown)
        claimed = claimed || (s.window == "Tinfofrm" && s.caption.ends_with("(32)"));
    if (claimed)
        return complete ? Outcome::Success : Outcome::FalseSuccess;
    // A failure must say so: the run's own end, or the fatal report that ends the program (its
    // message names the place and the I/O result; the program then halts).
    for (const Shown& s : r.shown)
        if (s.text == Aborted || s.window == "messagebox")
            return Outcome::ClearFailure;
    if (r.end == "halt" && !r.shown.empty() && r.shown.back().window != "Tendebildfrm")
        return Outcome::ClearFailure;
    return Outcome::Broken;
}

struct Counts {
    int runs = 0;
    int successes = 0;
    int clearFailures = 0;
    int falseSuccesses = 0;
    int broken = 0;
    std::uint64_t bytesLost = 0;

    void add(Outcome o)
    {
        ++runs;
        switch (o) {
        case Outcome::Success:
            ++successes;
            break;
        case Outcome::ClearFailure:
            ++clearFailures;
            break;
        case Outcome::FalseSuccess:
            ++falseSuccesses;
            break;
        case Outcome::Broken:
            ++broken;
            break;
        }
    }
    void print(const std::string& name) const
    {
        std::cout << "[faults] " << name << ": runs " << runs << ", successes " << successes << ", clear failures "
                  << clearFailures << ", false successes " << falseSuccesses << ", broken runs " << broken
                  << ", bytes of old data lost " << bytesLost << std::endl;
        std::cout << "[faults-counts] runs=" << runs << " successes=" << successes << " clear=" << clearFailures
                  << " false=" << falseSuccesses << " broken=" << broken << " lost=" << bytesLost << std::endl;
    }
};

int stride(int ciDefault)
{
    const char* text = std::getenv("TALVO_FAULT_STRIDE");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : ciDefault;
}

// The k to try for `total` operations: every stride-th one, and always the first and the last.
std::vector<int> pointsUpTo(std::int64_t total, int step)
{
    std::vector<int> points;
    for (int k = 1; k <= total; k += step)
        points.push_back(k);
    if (total > 0 && points.back() != total)
        points.push_back(static_cast<int>(total));
    return points;
}

// A user's file on drive C that has nothing to do with the installation.
void putUserFile(const fs::path& c)
{
    writeBytes(c / "BRIEFE/brief.txt", {'L', 'i', 'e', 'b', 'e', ' ', 'G', 'r', 'u', 'e', 'x', 'e'});
}

// The user of a faulted run: when the restore finds no set or no ready drive (the copy of the
// initial set may have failed), the question of another drive is cancelled, as a user without
// another medium would; every other window gets its default answer.
void cancelDriveQuestions(Scenario& s)
{
    for (int i = 0; i < 40; ++i) {
        s.then([](QDialog& dialog) {
            const std::string caption = describeWindow(dialog).caption;
            if (caption.ends_with("(9910)") || caption.ends_with("(9403)")) {
                if (clickButton("button_esc")(dialog))
                    return true;
            }
            answerByDefault(dialog);
            return true;
        });
    }
}

RunResult cleanRun(Scenario& s)
{
    s.setFault({});
    s.typeDrive("C");
    return s.run();
}

// ---- Crash consistency -----------------------------------------------------------------------

struct CrashKind {
    const char* name;
    const char* fault;  // "kill-write" or "kill-rename"
    bool update;
};

// Test listings show the kind by its name.
void PrintTo(const CrashKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class CrashConsistency : public ::testing::TestWithParam<CrashKind> { };

// Makes drive C an installation of the demo medium whose master record carries version 4.2, so
// that an update converts it.
void prepareUpdate(Scenario& s, const fs::path& c)
{
    const RunResult first = cleanRun(s);
    ASSERT_TRUE(first.showedText(Success));
    const fs::path master = c / "VOVOVAV/KASSE/STAMM.DAT";
    Bytes record = readBytes(master);
    ASSERT_GE(record.size(), MasterRecordSize);
    record[MasterField::DataVersion + 3] = '2';
    writeBytes(master, record);
}

TEST_P(CrashConsistency, ASecondRunEndsCompleteOrSaysItFailed)
{
    const CrashKind& kind = GetParam();
    // How many operations a whole run makes, from one run without faults.
    std::int64_t total = 0;
    {
        Scenario s;
        s.useFastClock();
        const fs::path c = s.addDrive('C');
        s.useDemoMedium('D');
        if (kind.update)
            prepareUpdate(s, c);
        const RunResult r = cleanRun(s);
        ASSERT_TRUE(r.showedText(Success));
        total = std::string(kind.fault) == "kill-write" ? r.writes : r.renames;
        ASSERT_GT(total, 0);
    }
    Counts counts;
    for (const int k : pointsUpTo(total, stride(std::string(kind.fault) == "kill-write" ? 9 : 3))) {
        SCOPED_TRACE(std::string(kind.fault) + ":" + std::to_string(k));
        Scenario s;
        s.useFastClock();
        const fs::path c = s.addDrive('C');
        s.useDemoMedium('D');
        putUserFile(c);
        if (kind.update)
            prepareUpdate(s, c);
        const Snapshot before = snapshot(c);

        s.setFault(std::string(kind.fault) + ":" + std::to_string(k));
        s.typeDrive("C");
        const RunResult crashed = s.run();
        EXPECT_EQ(crashed.end, "signal");
        EXPECT_FALSE(crashed.showedText(Success));

        const RunResult again = cleanRun(s);
        const bool complete = completeInstallation(c, kind.update ? "4.2" : "4.3");
        const Outcome outcome = judge(again, complete);
        counts.add(outcome);
        EXPECT_NE(outcome, Outcome::FalseSuccess);
        EXPECT_NE(outcome, Outcome::Broken) << again.end;
        // An interrupted run followed by one that completes must be a whole installation.
        EXPECT_EQ(outcome, Outcome::Success);
        std::set<std::string> mayChange;
        if (kind.update)
            mayChange.insert("VOVOVAV/KASSE/STAMM.DAT");  // converted, checked above
        const std::uint64_t lost = bytesLost(before, c, mayChange);
        counts.bytesLost += lost;
        EXPECT_EQ(lost, 0u);
    }
    counts.print(std::string("crash ") + kind.name);
}

INSTANTIATE_TEST_SUITE_P(Sweep, CrashConsistency,
                         ::testing::Values(CrashKind{"write, fresh installation", "kill-write", false},
                                           CrashKind{"rename, fresh installation", "kill-rename", false},
                                           CrashKind{"write, update", "kill-write", true},
                                           CrashKind{"rename, update", "kill-rename", true}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::string out;
                             for (char ch : name)
                                 if (std::isalnum(static_cast<unsigned char>(ch)))
                                     out += ch;
                             return out;
                         });

// ---- I/O faults ------------------------------------------------------------------------------

struct IoKind {
    const char* name;
    const char* pattern;  // printf-like: %d is k
    bool reads;  // counted over reads, else writes
};

void PrintTo(const IoKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class IoFaults : public ::testing::TestWithParam<IoKind> { };

TEST_P(IoFaults, NoSuccessForFailedWorkAndNoOldByteLost)
{
    const IoKind& kind = GetParam();
    std::int64_t total = 0;
    {
        Scenario s;
        s.useFastClock();
        s.addDrive('C');
        s.useDemoMedium('D');
        const RunResult r = cleanRun(s);
        ASSERT_TRUE(r.showedText(Success));
        total = kind.reads ? r.reads : r.writes;
    }
    Counts counts;
    for (const int k : pointsUpTo(total, stride(kind.reads ? 23 : 11))) {
        std::string fault = kind.pattern;
        fault.replace(fault.find("%d"), 2, std::to_string(k));
        SCOPED_TRACE(fault);
        Scenario s;
        s.useFastClock();
        const fs::path c = s.addDrive('C');
        const fs::path d = s.useDemoMedium('D');
        putUserFile(c);
        const Snapshot beforeC = snapshot(c);
        const Snapshot beforeD = snapshot(d);
        s.setFault(fault);
        s.typeDrive("C");
        cancelDriveQuestions(s);
        const RunResult r = s.run();
        const Outcome outcome = judge(r, completeInstallation(c));
        counts.add(outcome);
        EXPECT_NE(outcome, Outcome::FalseSuccess);
        EXPECT_NE(outcome, Outcome::Broken) << r.end;
        const std::uint64_t lost = bytesLost(beforeC, c) + bytesLost(beforeD, d);
        counts.bytesLost += lost;
        EXPECT_EQ(lost, 0u);
    }
    counts.print(std::string("I/O ") + kind.name);
}

INSTANTIATE_TEST_SUITE_P(Sweep, IoFaults,
                         ::testing::Values(IoKind{"write fails, disk full", "write:%d:101", false},
                                           IoKind{"write fails, not ready", "write:%d:21", false},
                                           IoKind{"short write without a result", "short-write:%d", false},
                                           IoKind{"read fault", "read:%d:30", true},
                                           IoKind{"read, not ready", "read:%d:21", true}),
                         [](const auto& info) {
                             std::string out;
                             for (char ch : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(ch)))
                                     out += ch;
                             return out;
                         });

// ---- Updates that replace data files ------------------------------------------------------

// The bookings of an installation in use, and the ones an update's package carries instead.
const Bytes UsersCashRecords(81 * 4, 'u');
const Bytes PackagedCashRecords(81 * 2, 'p');

// Drive C an installation in use (version 4.2, the user's own bookings) and the medium on D an
// update whose package also replaces KASSEDAT.DAT.
void prepareDataReplacingUpdate(Scenario& s, const fs::path& c, const fs::path& d)
{
    prepareUpdate(s, c);
    writeBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT", UsersCashRecords);
    const Bytes directory = readBytes(d / "t_alvoD.000");
    const Bytes data = readBytes(d / "t_alvoD.dat");
    const PackageDirectoryParse package = parsePackageDirectory(directory);
    const PackageCheck check = checkPackage(package.directory, data);
    std::vector<Bytes> contents;
    for (std::size_t i = 0; i < package.directory.entries.size(); ++i)
        contents.push_back(packageEntryContents(package.directory, check, data, i));
    std::vector<PackageSource> sources;
    for (std::size_t i = 0; i < contents.size(); ++i)
        sources.push_back({package.directory.entries[i].path, contents[i]});
    sources.push_back({"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", PackagedCashRecords});
    const PackageFiles files = buildPackage(sources);
    ASSERT_TRUE(files.ok()) << files.error;
    writeBytes(d / "t_alvoD.000", {files.directory.begin(), files.directory.end()});
    writeBytes(d / "t_alvoD.dat", files.data);
}

// Every write of such an update fails in turn (an error, or short without one), those that keep
// the user's bookings in ALTnnn among them: no success over failed work, the bookings in place
// or kept, every old program file whole or replaced whole.
class DataReplacingUpdate : public ::testing::TestWithParam<IoKind> { };

TEST_P(DataReplacingUpdate, NoSuccessForFailedWorkAndNoOldByteLost)
{
    const IoKind& kind = GetParam();
    std::int64_t total = 0;
    {
        Scenario s;
        s.useFastClock();
        const fs::path c = s.addDrive('C');
        prepareDataReplacingUpdate(s, c, s.useDemoMedium('D'));
        const RunResult r = cleanRun(s);
        ASSERT_TRUE(r.showedText(Success));
        ASSERT_EQ(readBytes(c / "VOVOVAV/KASSE/ALT001/KASSEDAT.DAT"), UsersCashRecords);
        total = r.writes;
    }
    Counts counts;
    for (const int k : pointsUpTo(total, stride(2))) {
        std::string fault = kind.pattern;
        fault.replace(fault.find("%d"), 2, std::to_string(k));
        SCOPED_TRACE(fault);
        Scenario s;
        s.useFastClock();
        const fs::path c = s.addDrive('C');
        prepareDataReplacingUpdate(s, c, s.useDemoMedium('D'));
        const Snapshot before = snapshot(c);
        s.setFault(fault);
        s.typeDrive("C");
        const RunResult r = s.run();
        const bool complete = readBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT") == PackagedCashRecords
            && readBytes(c / "VOVOVAV/KASSE/ALT001/KASSEDAT.DAT") == UsersCashRecords;
        const Outcome outcome = judge(r, complete);
        counts.add(outcome);
        EXPECT_NE(outcome, Outcome::FalseSuccess);
        EXPECT_NE(outcome, Outcome::Broken) << r.end;
        // The package's program files may replace the old ones, whole; the master file is converted.
        std::set<std::string> mayChange = {"VOVOVAV/KASSE/STAMM.DAT"};
        for (const auto& [path, bytes] : expected().programFiles)
            if (findIgnoringCase(snapshot(c), path) != nullptr && *findIgnoringCase(snapshot(c), path) == bytes)
                mayChange.insert(path);
        const std::uint64_t lost = bytesLost(before, c, mayChange);
        counts.bytesLost += lost;
        EXPECT_EQ(lost, 0u);
    }
    counts.print(std::string("update replacing data, I/O ") + kind.name);
}

INSTANTIATE_TEST_SUITE_P(Sweep, DataReplacingUpdate,
                         ::testing::Values(IoKind{"write fails, disk full", "write:%d:101", false},
                                           IoKind{"short write without a result", "short-write:%d", false}),
                         [](const auto& info) {
                             std::string out;
                             for (char ch : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(ch)))
                                     out += ch;
                             return out;
                         });

// ---- Cases seen on real machines ------------------------------------------------------------

std::vector<std::string> windows(const RunResult& r)
{
    std::vector<std::string> out;
    for (const auto& shown : r.shown)
        out.push_back(shown.window);
    return out;
}

// An existing installation whose master file cannot be opened for another reason than its
// absence is reported, naming the file and the cause, and nothing is written.
TEST(Seen, AMasterFileThatCannotBeOpenedIsReportedAndNothingIsTouched)
{
    struct Case {
        const char* name;
        std::function<void(Scenario&, const fs::path& c)> prepare;
        std::string cause;
    };
    const Case cases[] = {
        {"held by another program",
         [](Scenario& s, const fs::path& c) { s.holdFileForWriting(c / "VOVOVAV/KASSE/stamm.dat"); },
         "sie wird von einem anderen Programm benutzt (Fehler 32)"},
        {"a folder of that name",
         [](Scenario&, const fs::path& c) {
             fs::remove(c / "VOVOVAV/KASSE/stamm.dat");
             fs::create_directories(c / "VOVOVAV/KASSE/stamm.dat");
         },
         "der Zugriff wird verweigert (Fehler 5)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Scenario s;
        s.useFastClock();
        const fs::path c = s.addDrive('C');
        s.useDemoMedium('D');
        writeBytes(c / "VOVOVAV/KASSE/stamm.dat", Bytes(MasterRecordSize, 1));
        writeBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT", {'u', 's', 'e', 'r'});
        writeBytes(c / "VOVOVAV/LIESMICH.TXT", {'o', 'l', 'd'});
        k.prepare(s, c);
        const Snapshot before = snapshot(c);
        s.typeDrive("C");
        const RunResult r = s.run();
        ASSERT_EQ(windows(r), (std::vector<std::string>{"messagebox", "messagebox", "Tendebildfrm"}));
        EXPECT_EQ(r.shown[0].text,
                  "Die Stammdatei \\VOVOVAV\\KASSE\\stamm.dat kann nicht geöffnet werden: " + k.cause
                      + ". Die vorhandenen Daten bleiben unverändert.");
        EXPECT_EQ(r.shown[1].text, Aborted);
        EXPECT_EQ(snapshot(c), before);
    }
}

// An installation that lost its master file gets the initial data again; the user's other data
// files are kept in ALT001, not overwritten.
TEST(Seen, AMissingMasterFileNeverCostsTheOtherDataFiles)
{
    Scenario s;
    s.useFastClock();
    const fs::path c = s.addDrive('C');
    s.useDemoMedium('D');
    const Bytes mine = {'m', 'e', 'i', 'n', 'e', ' ', 'B', 'u', 'c', 'h', 'u', 'n', 'g', 'e', 'n'};
    writeBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT", mine);
    s.typeDrive("C");
    const RunResult r = s.run();
    EXPECT_TRUE(r.showedText(Success));
    EXPECT_TRUE(completeInstallation(c));
    EXPECT_EQ(readBytes(c / "VOVOVAV/KASSE/ALT001/KASSEDAT.DAT"), mine);
}

// A disk that fills up while the data are written: the run fails and says so; with room again,
// the next run completes.
TEST(Seen, ADiskFullDuringTheRestoreFailsThenTheNextRunCompletes)
{
    std::int64_t writes = 0;
    {
        Scenario clean;
        clean.useFastClock();
        clean.addDrive('C');
        clean.useDemoMedium('D');
        const RunResult r = cleanRun(clean);
        ASSERT_TRUE(r.showedText(Success));
        writes = r.writes;
    }
    // The last writes of a fresh installation are those of the restored data files.
    for (const std::string& fault :
         {"short-write:" + std::to_string(writes), "write:" + std::to_string(writes) + ":101",
          "short-write:" + std::to_string(writes - 1)}) {
        SCOPED_TRACE(fault);
        Scenario s;
        s.useFastClock();
        const fs::path c = s.addDrive('C');
        s.useDemoMedium('D');
        s.setFault(fault);
        s.typeDrive("C");
        const RunResult failed = s.run();
        EXPECT_FALSE(failed.showedText(Success));
        EXPECT_TRUE(failed.showedText(Aborted));
        EXPECT_FALSE(fs::exists(c / "VOVOVAV/KASSE/STAMM.DAT"));
        // The last write is the list of moved files; those before it stage the data, and a full
        // disk there is told as such.
        if (fault != "short-write:" + std::to_string(writes) && fault != "write:" + std::to_string(writes) + ":101") {
            bool toldRoom = false;
            for (const Shown& shown : failed.shown)
                toldRoom = toldRoom || shown.text.find("MB frei") != std::string::npos;
            EXPECT_TRUE(toldRoom) << "the free-space text";
        }
        const RunResult again = cleanRun(s);
        EXPECT_TRUE(again.showedText(Success));
        EXPECT_TRUE(completeInstallation(c));
    }
}

// A drive C with a hardware fault while installing on E: every copy to C fails as an I/O
// result, the restore's drive check says "Diskettenproblem", and the run ends as the program
// ends, never with an abort.
TEST(Seen, AFaultyDriveCEndsTheRunWithoutAnAbort)
{
    Scenario s;
    s.addDrive('C');
    std::ofstream(s.drivesFolder() / "C.fault") << "";
    const fs::path e = s.addDrive('E');
    s.useDemoMedium('D');
    s.typeDrive("E");
    s.then(doNothing());  // the restore window works by itself
    s.then(expectWindow("messagebox", [](QDialog& d) {
        answerByDefault(d);
        return true;
    }));
    s.then(clickButton("button_esc"));  // no set found on C: cancel
    const RunResult r = s.run();
    EXPECT_EQ(r.end, "exitProcess") << r.log;
    EXPECT_TRUE(r.showedText("Diskettenproblem"));
    EXPECT_FALSE(r.showedText(Success));
    EXPECT_TRUE(r.showedText(Aborted));
    EXPECT_TRUE(fs::exists(e / "VOVOVAV/TDB/text.txt"));
}

}  // namespace
}  // namespace talvo::test
