// Hostile media and drive contents: one table of cases, each a whole installation run in a child
// process from a copy of the demo medium, and each asserting the same: no success over bad
// data, not a byte of the files that were there lost (a copy kept in ALTnnn counts as kept),
// the run ends by itself within the harness limit, and a refused restore moves nothing in the
// data folder. A row names what it makes hostile and what the user must be told.
//
// Then twenty restores on one drive, each killed while it moves files into place: afterwards a
// run completes and ALT holds exactly the user's own data.
#include "formats/backupformat.h"
#include "formats/masterrecord.h"
#include "platform/cp1252.h"
#include "tests/support/scenario.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace talvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Snapshot = std::map<std::string, Bytes>;  // path below a root ('/', UTF-8) -> bytes; folders end in '/'

const std::string Success = "Die Installation von TALVO wurde erfolgreich abgeschlossen.";
const std::string RestoreFailed = "Die Datensicherung konnte nicht eingelesen werden.";
const std::string RestoreCancelled = "Das Einlesen der Datensicherung wurde abgebrochen.";
constexpr int HarnessLimitSeconds = 60;

Bytes readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& p, const Bytes& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file and folder below `root` (nothing when it is missing); FIFOs and the like by name.
Snapshot snapshot(const fs::path& root)
{
    Snapshot entries;
    if (!fs::exists(root))
        return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory())
            entries[name + "/"] = {};
        else if (entry.is_regular_file())
            entries[name] = readBytes(entry.path());
        else
            entries[name + "|special"] = {};
    }
    return entries;
}

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Bytes of the files of `before` no longer there unchanged, nor kept in a folder ALTnnn of the
// data folder.
std::uint64_t bytesLost(const Snapshot& before, const Snapshot& now)
{
    std::uint64_t lost = 0;
    for (const auto& [path, bytes] : before) {
        if (path.ends_with("/") || path.ends_with("|special"))
            continue;
        const auto same = now.find(path);
        if (same != now.end() && same->second == bytes)
            continue;
        const std::string name = upper(path.substr(path.find_last_of('/') + 1));
        bool kept = false;
        for (const auto& [other, otherBytes] : now)
            kept = kept
                || (upper(other).starts_with("VOVOVAV/KASSE/ALT") && upper(other).ends_with("/" + name)
                    && otherBytes == bytes);
        if (!kept)
            lost += bytes.size();
    }
    return lost;
}

bool showedTextContaining(const RunResult& r, const std::string& part)
{
    for (const Shown& s : r.shown)
        if (s.text.find(part) != std::string::npos)
            return true;
    return false;
}

Bytes masterRecord(const std::string& version)
{
    Bytes record(MasterRecordSize);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(i % 251 + 1);
    record[MasterField::SignalTones] = 0;
    record[MasterField::DataVersion] = static_cast<std::uint8_t>(version.size());
    std::copy(version.begin(), version.end(), record.begin() + MasterField::DataVersion + 1);
    return record;
}

const Bytes UsersBookings = {'m', 'e', 'i', 'n', 'e', ' ', 'B', 'u', 'c', 'h', 'u', 'n', 'g', 'e', 'n'};

// What a row works on: the scenario, drive C and the copy of the medium on D.
struct Place {
    Scenario& s;
    fs::path c;
    fs::path medium;

    fs::path dataFolder() const { return c / "VOVOVAV/KASSE"; }
    fs::path setFile(std::uint32_t number, std::string_view extension) const
    {
        return c / "WSICH-TALVOD" / (backupSetName(number) + std::string(extension));
    }
    // A further set on drive C, newer than the one the run copies there, so that the restore
    // lists it first and the user's default choice takes it.
    void putNewerSet(const std::vector<BackupSource>& sources) const
    {
        const BackupSetFiles set = buildBackupSet(sources);
        ASSERT_TRUE(set.ok()) << set.error;
        writeBytes(setFile(1, BackupDirectoryExtension), {set.directory.begin(), set.directory.end()});
        writeBytes(setFile(1, BackupVolumeExtension), set.volume);
        makeNewest(setFile(1, BackupDirectoryExtension));
        makeNewest(setFile(1, BackupVolumeExtension));
    }
    static void makeNewest(const fs::path& file)
    {
        fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(24));
    }
    // Replaces a file by a FIFO of the same name (the newest file time too).
    static void makeFifo(const fs::path& file)
    {
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
        makeNewest(file);
    }
    void putUsersBookings() const { writeBytes(dataFolder() / "KASSEDAT.DAT", UsersBookings); }
};

// The files of a small set that a restore would take, with the given master record.
std::vector<BackupSource> setWithMaster(const Bytes& master)
{
    static const Bytes cash(81 * 3, 7);
    return {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master}, {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1, cash}};
}

struct HostileCase {
    const char* name;
    std::function<void(const Place&)> prepare;  // makes the medium or drive C hostile
    bool restoreRefused;  // the data folder must be as it was
    std::vector<std::string> told;  // parts of texts the user must have been shown
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

class Hostile : public ::testing::TestWithParam<HostileCase> { };

TEST_P(Hostile, NoSuccessNoLossNoHangAndARefusedRestoreMovesNothing)
{
    const HostileCase& row = GetParam();
    Scenario s;
    s.useFastClock();
    const Place place{s, s.addDrive('C'), s.useDemoMedium('D')};
    fs::create_directories(place.dataFolder());
    row.prepare(place);
    if (::testing::Test::HasFatalFailure())
        return;
    const Snapshot before = snapshot(place.c);
    const Snapshot dataBefore = snapshot(place.dataFolder());

    s.typeDrive("C");
    const RunResult r = s.run(HarnessLimitSeconds);

    EXPECT_TRUE(r.end == "exitProcess" || r.end == "halt") << "the run ended by " << r.end;
    EXPECT_FALSE(r.showedText(Success));
    for (const Shown& shown : r.shown)
        EXPECT_FALSE(shown.window == "Tinfofrm" && shown.caption.ends_with("(32)")) << "success claimed";
    EXPECT_EQ(bytesLost(before, snapshot(place.c)), 0u);
    if (row.restoreRefused) {
        EXPECT_EQ(snapshot(place.dataFolder()), dataBefore) << "a refused restore moves nothing and makes no folder";
    }
    for (const std::string& part : row.told)
        EXPECT_TRUE(showedTextContaining(r, part)) << "not told: " << part;
}

// Restore rows. A set that would be refused after it is in place is refused before: a master
// file without a record, or with a version this installation does not take over (4.0 to 4.3).
std::vector<HostileCase> restoreCases()
{
    std::vector<HostileCase> cases = {
        {"a master file without a record",
         [](const Place& p) {
             p.putNewerSet({{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, {}}});
         },
         true,
         {RestoreFailed}},
        {"two names the drive sees as one file",
         [](const Place& p) {
             auto sources = setWithMaster(masterRecord("4.3"));
             sources.push_back({"\\VOVOVAV\\KASSE\\A\x81.DAT", 81, 0, Bytes(81, 1)});
             sources.push_back({"\\VOVOVAV\\KASSE\\A\x8D.DAT", 81, 0, Bytes(81, 2)});
             p.putNewerSet(sources);
         },
         true,
         {RestoreFailed}},
        {"a set file named like a kept folder, with the user's bookings in place",
         [](const Place& p) {
             p.putUsersBookings();
             auto sources = setWithMaster(masterRecord("4.3"));
             sources.push_back({"\\VOVOVAV\\KASSE\\ALT001", 81, 0, Bytes(81, 1)});
             p.putNewerSet(sources);
         },
         true,
         {RestoreFailed}},
        {"a set file named like the list of moved files",
         [](const Place& p) {
             auto sources = setWithMaster(masterRecord("4.3"));
             sources.push_back({"\\VOVOVAV\\KASSE\\eingeles.lst", 81, 0, Bytes(81, 1)});
             p.putNewerSet(sources);
         },
         true,
         {RestoreFailed}},
        {"the set's volume is a FIFO",
         [](const Place& p) {
             p.putNewerSet(setWithMaster(masterRecord("4.3")));
             Place::makeFifo(p.setFile(1, BackupVolumeExtension));
         },
         true,
         {"KAS00001.001 der Datensicherung ist keine gewöhnliche, lesbare Datei (Ein-/Ausgabefehler 5)",
          RestoreCancelled}},
        {"the set's directory file is a FIFO",
         [](const Place& p) {
             p.putNewerSet(setWithMaster(masterRecord("4.3")));
             Place::makeFifo(p.setFile(1, BackupDirectoryExtension));
         },
         true,
         {"KAS00001.W01 der Datensicherung ist keine gewöhnliche, lesbare Datei (Ein-/Ausgabefehler 5)",
          RestoreCancelled}},
        {"a set whose data do not fit the drive",
         [](const Place& p) {
             // 110,000 empty bookings: a small volume, 8.9 MB of data; the drive has 8.2 MB free,
             // enough for the installation itself.
             p.putNewerSet({{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, masterRecord("4.3")},
                            {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, Bytes(81 * 110000, 0)}});
             p.s.setFreeBytes('C', 8200000);
         },
         true,
         {"weniger als 9 MB frei", RestoreFailed}},
        {"every kept folder ALT001 to ALT999 taken, the user's bookings in place",
         [](const Place& p) {
             p.putUsersBookings();
             for (int n = 1; n <= 999; ++n) {
                 std::string digits = std::to_string(n);
                 digits.insert(0, 3 - digits.size(), '0');
                 fs::create_directory(p.dataFolder() / ("ALT" + digits));
             }
         },
         true,
         {"C:\\VOVOVAV\\KASSE gibt es schon die Ordner ALT001 bis ALT999", RestoreFailed}},
    };
    for (const char* version : {"3.9", "4.10", "5.0", "10.0", ""}) {
        cases.push_back({version[0] == '\0' ? "a master record without a version" : version,
                         [version](const Place& p) { p.putNewerSet(setWithMaster(masterRecord(version))); },
                         true,
                         {RestoreFailed}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Restore, Hostile, ::testing::ValuesIn(restoreCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             std::string name = std::to_string(info.index) + "_";
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 name += (std::isalnum(static_cast<unsigned char>(*c)) != 0) ? *c : '_';
                             return name;
                         });

// ---- Twenty interrupted restores on one drive --------------------------------------------

TEST(InterruptedRestores, TwentyKillsLeaveOnlyTheUsersDataInALT)
{
    const Snapshot users = {{"KASSEDAT.DAT", UsersBookings}, {"PP.DAT", Bytes(1198 * 2, 9)}};
    const auto putUsersFiles = [&](const fs::path& c) {
        for (const auto& [name, bytes] : users)
            writeBytes(c / "VOVOVAV/KASSE" / name, bytes);
    };
    // The renames of a whole run from this start; the restore's come last: the user's two files
    // into the kept folder, then the five files of the demo set into place. The last write of a
    // run after the first (which also makes the counter file) is the list of moved files.
    constexpr int RestoreRenames = 7;
    std::int64_t beforeRestore = 0;
    std::int64_t listWrite = 0;
    {
        Scenario clean;
        clean.useFastClock();
        putUsersFiles(clean.addDrive('C'));
        clean.useDemoMedium('D');
        clean.typeDrive("C");
        const RunResult r = clean.run(HarnessLimitSeconds);
        ASSERT_TRUE(r.showedText(Success));
        ASSERT_GT(r.renames, RestoreRenames);
        beforeRestore = r.renames - RestoreRenames;
        fs::remove(clean.driveRoot('C') / "VOVOVAV/KASSE/STAMM.DAT");
        const RunResult second = clean.run(HarnessLimitSeconds);
        ASSERT_TRUE(second.showedText(Success));
        listWrite = second.writes;
    }

    Scenario s;
    s.useFastClock();
    const fs::path c = s.addDrive('C');
    s.useDemoMedium('D');
    putUsersFiles(c);
    for (int run = 0; run < 20; ++run) {
        // Each run is killed at one of the moves the restore makes in any run: the first five of
        // its renames (a run whose user files are already kept makes only the five); every
        // sixth run halfway through writing its list of moved files instead.
        const std::string fault = run % 6 == 5 ? "kill-write:" + std::to_string(listWrite)
                                               : "kill-rename:" + std::to_string(beforeRestore + 1 + run % 6 % 5);
        SCOPED_TRACE("run " + std::to_string(run + 1) + ", " + fault);
        s.setFault(fault);
        s.typeDrive("C");
        const RunResult r = s.run(HarnessLimitSeconds);
        ASSERT_EQ(r.end, "signal");
        ASSERT_FALSE(fs::exists(c / "VOVOVAV/KASSE/STAMM.DAT")) << "killed before the restore was complete";
        if (fault.starts_with("kill-write")) {
            const Bytes list = readBytes(c / "VOVOVAV/KASSE/EINGELES.LST");
            const std::string end = ".\r\n";
            EXPECT_FALSE(list.empty() || std::equal(end.rbegin(), end.rend(), list.rbegin())) << "the list is cut off";
        }
    }
    s.setFault({});
    s.typeDrive("C");
    const RunResult last = s.run(HarnessLimitSeconds);
    EXPECT_TRUE(last.showedText(Success));

    Snapshot kept;
    std::vector<std::string> keptFolders;
    for (const auto& entry : fs::directory_iterator(c / "VOVOVAV/KASSE")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && upper(name).starts_with("ALT")) {
            keptFolders.push_back(name);
            for (const auto& [file, bytes] : snapshot(entry.path()))
                kept[file] = bytes;
        }
    }
    EXPECT_EQ(keptFolders, std::vector<std::string>{"ALT001"});
    EXPECT_EQ(kept, users) << "ALT holds the user's files, and nothing a restore had moved in";
    EXPECT_FALSE(fs::exists(c / "VOVOVAV/KASSE" / "EINGELES.LST"));
}

}  // namespace
}  // namespace talvo::test
