// The restore engine without a window: what it refuses before anything moves, what it reports,
// and how a run clears what an interrupted restore had moved in.
#include "formats/backupformat.h"
#include "formats/masterrecord.h"
#include "global/global.h"
#include "platform/platform.h"
#include "restore/restoreengine.h"
#include "services/sharedservices.h"
#include "tests/support/tempdrives.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace talvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A length byte and the version text in a record otherwise filled with one value. The version can
// be chosen freely, so that the engine's acceptance can be tried from both sides.
Bytes masterRecord(const std::string& version)
{
    Bytes record(MasterRecordSize, 0x41);
    record[MasterField::DataVersion] = static_cast<std::uint8_t>(version.size());
    std::copy(version.begin(), version.end(), record.begin() + MasterField::DataVersion + 1);
    return record;
}

// A set's sources only point at their bytes: bytes made for one case live here, for as long as the
// test runs.
const Bytes& kept(Bytes bytes)
{
    // A deque leaves references to its elements valid when more are appended at the end; in a
    // vector, a growing store would invalidate those handed out earlier.
    static std::deque<Bytes> store;
    return store.emplace_back(std::move(bytes));
}

std::string listed(char mark, const std::string& name, const Bytes& bytes)
{
    return test::movedListLine(mark, name, bytes);
}

// Calls the engine directly, without catalogue, windows or counter file. The data folder must
// exist before a test lists it, so it is made first.
class RestoreEngine : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(data()); }

    fs::path data() const { return drives.root('C') / "VOVOVAV/KASSE"; }

    // The set as files on drive C; returns its directory record.
    BackupDirectoryBytes putSet(const std::vector<BackupSource>& sources)
    {
        // Only the volume goes to the drive. The directory record is returned and handed straight
        // to restoreBackupSet, so no .W01 file is needed.
        const BackupSetFiles set = buildBackupSet(sources);
        EXPECT_TRUE(set.ok()) << set.error;
        drives.writeFile('C', "WSICH-TALVOD/KAS00000.001", set.volume);
        return set.directory;
    }
    RestoreOutcome restore(const BackupDirectoryBytes& directory, const RestoreProgress& progress = {})
    {
        return restoreBackupSet(directory, "KAS00000.W01", "C:\\WSICH-TALVOD\\KAS00000.001", progress);
    }
    // Everything below the data folder: files with their bytes, folders ending in '/'.
    std::map<std::string, Bytes> dataFolder() const
    {
        // Folders are entered as well, so a kept folder made too early shows up in a comparison
        // even if it is empty.
        std::map<std::string, Bytes> entries;
        for (const auto& entry : fs::recursive_directory_iterator(data())) {
            const std::string name = fs::relative(entry.path(), data()).generic_string();
            if (entry.is_directory())
                entries[name + "/"] = {};
            else
                entries[name] = drives.readFile('C', "VOVOVAV/KASSE/" + name);
        }
        return entries;
    }
    void put(const std::string& name, const Bytes& bytes) { drives.writeFile('C', "VOVOVAV/KASSE/" + name, bytes); }
    void putList(const std::string& text) { put(std::string(MovedListName), Bytes(text.begin(), text.end())); }

    test::TempDrives drives;
    const Bytes cash = Bytes(81 * 5, 3);
    const Bytes mine = {'m', 'i', 'n', 'e'};
};

TEST_F(RestoreEngine, RestoresReportingEachRecordAndKeepsWhatItReplaces)
{
    const auto directory = putSet({{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, masterRecord("4.2")},
                                   {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, cash}});
    put("kassedat.dat", mine);
    std::uint16_t divisor = 0;
    int records = 0;
    const RestoreOutcome outcome = restore(directory, {[&](std::uint16_t d) { divisor = d; }, [&] { ++records; }});
    ASSERT_TRUE(outcome.ok()) << outcome.cause;
    // One master record and five cash records make six reports. With fewer than 100 records the
    // divisor is 1, not 0.
    EXPECT_EQ(divisor, 1);
    EXPECT_EQ(records, 6);
    const auto after = dataFolder();
    EXPECT_EQ(after.at("STAMM.DAT"), masterRecord("4.2"));
    EXPECT_EQ(after.at("KASSEDAT.DAT"), cash);
    EXPECT_EQ(after.at("ALT001/kassedat.dat"), mine);
    // The two restored files, the folder ALT001/ and the kept file in it.
    EXPECT_EQ(after.size(), 4u) << "no staging file, no list of moved files left";
}

// Refusals come before anything is written or moved: the data folder stays as it was, with no
// kept folder made.
TEST_F(RestoreEngine, RefusedSetsTouchNothing)
{
    struct Case {
        const char* name;
        std::function<std::vector<BackupSource>()> sources;
        std::function<void()> drive;  // the drive's state
        RestoreResult result;
    };
    const auto withMaster = [this](const std::string& version) {
        return std::vector<BackupSource>{{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, kept(masterRecord(version))},
                                         {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, cash}};
    };
    const auto asIs = [] {};
    const Case cases[] = {
        {"version 3.9", [&] { return withMaster("3.9"); }, asIs, RestoreResult::Damaged},
        {"version 4.4", [&] { return withMaster("4.4"); }, asIs, RestoreResult::Damaged},
        {"a master file without records",
         [] {
             return std::vector<BackupSource>{{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, {}}};
         },
         asIs, RestoreResult::Damaged},
        {"a master file of other records",
         [this] {
             return std::vector<BackupSource>{{"\\VOVOVAV\\KASSE\\STAMM.DAT", 81, 0, cash}};
         },
         asIs, RestoreResult::Damaged},
        {"names the drive sees as one",
         [&] {
             auto s = withMaster("4.3");
             s.push_back({"\\VOVOVAV\\KASSE\\X\x81", 81, 0, cash});
             s.push_back({"\\VOVOVAV\\KASSE\\x\x90", 81, 0, cash});
             return s;
         },
         asIs, RestoreResult::Damaged},
        {"a kept folder's name",
         [&] {
             auto s = withMaster("4.3");
             s.push_back({"\\VOVOVAV\\KASSE\\alt017", 81, 0, cash});
             return s;
         },
         asIs, RestoreResult::Damaged},
        {"too little room", [&] { return withMaster("4.3"); }, [this] { drives.setFreeBytes('C', 2243 + 5 * 81 - 1); },
         RestoreResult::NoRoom},
        {"every kept folder taken", [&] { return withMaster("4.3"); },
         [this] {
             for (int n = 1; n <= KeptFolderLimit; ++n) {
                 std::string digits = std::to_string(n);
                 digits.insert(0, 3 - digits.size(), '0');
                 fs::create_directory(data() / ("ALT" + digits));
             }
         },
         RestoreResult::KeptFoldersFull},
        {"a folder where a data file goes", [&] { return withMaster("4.3"); },
         [this] { fs::create_directory(data() / "STAMM.DAT"); }, RestoreResult::Failed},
        // Which of the two a rename would land on is not certain.
        {"two files in the data folder are one name of the set", [&] { return withMaster("4.3"); },
         [this] { put("Kassedat.dat", Bytes(2430, 5)); }, RestoreResult::TwinNames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data());
        drives.setFreeBytes('C', 100000000);
        put("KASSEDAT.DAT", mine);
        c.drive();
        const auto before = dataFolder();
        const RestoreOutcome outcome = restore(putSet(c.sources()));
        EXPECT_EQ(outcome.result, c.result) << outcome.cause;
        EXPECT_EQ(dataFolder(), before);
        if (c.result == RestoreResult::NoRoom) {
            EXPECT_EQ(outcome.bytesNeeded, 2243u + 5 * 81);
        }
    }
}

// A set rewritten by another process between the check and the staging is refused and nothing
// moves: the whole other set, or only its master record swapped for one of a version refused.
TEST_F(RestoreEngine, ASetThatChangesWhileItIsReadMovesNothing)
{
    const auto setOf = [this](const std::string& version, std::uint8_t fill) {
        return std::vector<BackupSource>{{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, kept(masterRecord(version))},
                                         {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, kept(Bytes(cash.size(), fill))}};
    };
    struct Case {
        const char* name;
        std::vector<BackupSource> second;
    } cases[] = {
        {"another set of the same layout", setOf("4.3", 9)},
        {"the master record of version 5.0", setOf("5.0", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data());
        put("KASSEDAT.DAT", mine);
        const auto before = dataFolder();
        const auto directory = putSet(setOf("4.3", 3));
        const BackupSetFiles other = buildBackupSet(c.second);
        ASSERT_EQ(other.volume.size(), buildBackupSet(setOf("4.3", 3)).volume.size());
        // The staging begins once the set was judged: the other process writes now.
        const RestoreOutcome outcome = restore(
            directory, {[&](std::uint16_t) { drives.writeFile('C', "WSICH-TALVOD/KAS00000.001", other.volume); }, {}});
        EXPECT_EQ(outcome.result, RestoreResult::Changed) << outcome.cause;
        EXPECT_EQ(dataFolder(), before);
    }
}

// A move into place that fails part-way is taken back: the user's files are in place as before,
// nothing of the set is, and no list is left to obey.
TEST_F(RestoreEngine, AMoveThatFailsPartWayIsTakenBack)
{
    // Renames: 1 keeps the user's KASSEDAT.DAT, 2 moves the set's in, 3 moves STAMM.DAT in.
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("rename " + std::to_string(k));
        fs::remove_all(data());
        fs::create_directories(data());
        put("KASSEDAT.DAT", mine);
        const auto directory = putSet({{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, masterRecord("4.3")},
                                       {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, cash}});
        platform::armFault(platform::FaultOp::Rename, k, platform::FaultAction::Fail, platform::IoAccessDenied);
        const RestoreOutcome outcome = restore(directory);
        platform::disarmFaults();
        EXPECT_EQ(outcome.result, RestoreResult::Failed) << outcome.cause;
        auto after = dataFolder();
        after.erase("ALT001/");
        EXPECT_EQ(after, (std::map<std::string, Bytes>{{"KASSEDAT.DAT", mine}}));
    }
}

// A folder that turns read-only part-way through the move: what moved cannot be taken back, the
// outcome says where the user's files are kept, and the next restore finishes the work.
TEST_F(RestoreEngine, AMoveThatCannotBeTakenBackSaysWhereTheFilesAre)
{
    put("KASSEDAT.DAT", mine);
    const auto directory = putSet({{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, masterRecord("4.3")},
                                   {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, cash}});
    // Rename 1 keeps the user's file; from rename 2 on nothing can be renamed.
    platform::armFault(platform::FaultOp::Rename, 2, platform::FaultAction::FailOnward, platform::IoWriteProtected);
    const RestoreOutcome outcome = restore(directory);
    platform::disarmFaults();
    EXPECT_EQ(outcome.result, RestoreResult::PartlyMoved) << outcome.cause;
    EXPECT_EQ(outcome.keptFolder, "\\VOVOVAV\\KASSE\\ALT001");
    EXPECT_EQ(dataFolder().at("ALT001/KASSEDAT.DAT"), mine);
    const RestoreOutcome next = restore(directory);
    ASSERT_TRUE(next.ok()) << next.cause;
    const auto after = dataFolder();
    EXPECT_EQ(after.at("ALT001/KASSEDAT.DAT"), mine);
    EXPECT_EQ(after.at("KASSEDAT.DAT"), cash);
    EXPECT_EQ(after.count("ALT002/"), 0u);
}

// A drive that fills while the staging files are written is told as too little room.
TEST_F(RestoreEngine, ADriveThatFillsWhileStagingIsNoRoom)
{
    const auto directory = putSet({{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, masterRecord("4.3")},
                                   {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, cash}});
    put("KASSEDAT.DAT", mine);
    for (const platform::FaultAction action : {platform::FaultAction::Short, platform::FaultAction::Fail}) {
        platform::armFault(platform::FaultOp::Write, 1, action, platform::IoWriteFailed);
        const RestoreOutcome outcome = restore(directory);
        platform::disarmFaults();
        EXPECT_EQ(outcome.result, RestoreResult::NoRoom) << outcome.cause;
        EXPECT_EQ(outcome.bytesNeeded, 2243u + cash.size());
        EXPECT_EQ(dataFolder(), (std::map<std::string, Bytes>{{"KASSEDAT.DAT", mine}}));
    }
}

// The list of moved files tells a later run which files in place an interrupted restore had
// moved in (removed) and which are the user's (left alone).
TEST_F(RestoreEngine, AnInterruptedRestoreIsUndoneAsItsListSays)
{
    struct Case {
        const char* name;
        std::string list;
        std::map<std::string, Bytes> before;  // the data folder
        std::map<std::string, Bytes> after;
        std::string keptFolder;  // what the next restore may use
    };
    const Bytes restored = {'n', 'e', 'u'};
    const Bytes master = masterRecord("4.3");
    const std::string end = ".\r\n";
    const Case cases[] = {
        {"cut off while written: nothing had moved",
         "ALT001\r\n" + listed('-', "KASSEDAT.DAT", restored),
         {{"KASSEDAT.DAT", restored}},
         {{"KASSEDAT.DAT", restored}},
         ""},
        {"a file that was not there before is removed",
         "ALT001\r\n" + listed('-', "KASSEDAT.DAT", restored) + listed('-', "STAMM.DAT", master) + end,
         {{"KASSEDAT.DAT", restored}},
         {},
         ""},
        {"a file whose original is kept is removed, the original stays kept",
         "ALT002\r\n" + listed('+', "KASSEDAT.DAT", restored) + listed('-', "STAMM.DAT", master) + end,
         {{"KASSEDAT.DAT", restored}, {"ALT002/KASSEDAT.DAT", mine}},
         {{"ALT002/KASSEDAT.DAT", mine}},
         "\\VOVOVAV\\KASSE\\ALT002"},
        {"a file whose original was not yet kept is the user's",
         "ALT001\r\n" + listed('+', "KASSEDAT.DAT", restored) + listed('-', "STAMM.DAT", master) + end,
         {{"KASSEDAT.DAT", mine}},
         {{"KASSEDAT.DAT", mine}},
         ""},
        // The user's own bookings copied back in, or new ones made since, are never the restore's.
        {"a file changed since it was moved in is the user's",
         "ALT001\r\n" + listed('-', "KASSEDAT.DAT", restored) + listed('-', "PP.DAT", restored)
             + listed('-', "STAMM.DAT", master) + end,
         {{"KASSEDAT.DAT", {'n', 'e', 'u', '!'}}, {"PP.DAT", {'n', 'e', 'w'}}},
         {{"KASSEDAT.DAT", {'n', 'e', 'u', '!'}}, {"PP.DAT", {'n', 'e', 'w'}}},
         ""},
        {"a list without proofs removes nothing",
         "ALT001\r\n-KASSEDAT.DAT\r\n-STAMM.DAT\r\n.\r\n",
         {{"KASSEDAT.DAT", restored}},
         {{"KASSEDAT.DAT", restored}},
         ""},
        {"a restore that had put STAMM.DAT in place was complete",
         "ALT001\r\n" + listed('-', "KASSEDAT.DAT", restored) + listed('-', "STAMM.DAT", master) + end,
         {{"KASSEDAT.DAT", restored}, {"STAMM.DAT", master}},
         {{"KASSEDAT.DAT", restored}, {"STAMM.DAT", master}},
         ""},
        {"a list naming a file outside the data folder is not followed",
         "ALT001\r\n" + listed('-', "..\\ss.dat", mine) + end,
         {{"KASSEDAT.DAT", mine}},
         {{"KASSEDAT.DAT", mine}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data());
        for (const auto& [name, bytes] : c.before)
            put(name, bytes);
        putList(c.list);
        EXPECT_EQ(undoInterruptedRestore(), c.keptFolder);
        auto after = dataFolder();
        std::erase_if(after, [](const auto& entry) { return entry.first.ends_with("/"); });
        EXPECT_EQ(after, c.after);
        EXPECT_FALSE(fs::exists(data() / std::string(MovedListName)));
    }
}

// A restore after an interrupted one keeps the user's remaining files in the same kept folder.
TEST_F(RestoreEngine, TheNextRestoreKeepsInTheInterruptedOnesFolder)
{
    const Bytes pp(1198, 4);
    const auto directory = putSet({{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, masterRecord("4.3")},
                                   {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, cash},
                                   {"\\VOVOVAV\\KASSE\\PP.DAT", 1198, 0, pp}});
    // The interrupted run had kept the user's KASSEDAT.DAT and moved its own in; the user's
    // PP.DAT was still in place.
    put("ALT001/KASSEDAT.DAT", mine);
    put("KASSEDAT.DAT", cash);
    put("PP.DAT", mine);
    putList("ALT001\r\n" + listed('+', "KASSEDAT.DAT", cash) + listed('+', "PP.DAT", pp)
            + listed('-', "STAMM.DAT", masterRecord("4.3")) + ".\r\n");
    const RestoreOutcome outcome = restore(directory);
    ASSERT_TRUE(outcome.ok()) << outcome.cause;
    const auto after = dataFolder();
    EXPECT_EQ(after.at("ALT001/KASSEDAT.DAT"), mine);
    EXPECT_EQ(after.at("ALT001/PP.DAT"), mine);
    EXPECT_EQ(after.count("ALT002/"), 0u);
    EXPECT_EQ(after.at("PP.DAT"), pp);
}

// The interrupted run's kept folder already holds a name it does not list (a file an earlier run
// kept there): a file of that name that this restore replaces goes to a fresh kept folder, and
// the one kept before stays as it was.
TEST_F(RestoreEngine, AReusedKeptFolderHoldingTheNameAlreadyIsNotWrittenOver)
{
    const Bytes pp(1198, 4);
    const Bytes older = {'o', 'l', 'd'};
    const auto directory = putSet({{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, masterRecord("4.3")},
                                   {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, cash},
                                   {"\\VOVOVAV\\KASSE\\PP.DAT", 1198, 0, pp}});
    put("ALT001/KASSEDAT.DAT", mine);
    put("ALT001/pp.dat", older);
    put("KASSEDAT.DAT", cash);
    put("PP.DAT", mine);
    putList("ALT001\r\n+KASSEDAT.DAT\r\n-STAMM.DAT\r\n.\r\n");
    const RestoreOutcome outcome = restore(directory);
    ASSERT_TRUE(outcome.ok()) << outcome.cause;
    const auto after = dataFolder();
    EXPECT_EQ(after.at("ALT001/KASSEDAT.DAT"), mine);
    EXPECT_EQ(after.at("ALT001/pp.dat"), older);
    EXPECT_EQ(after.count("ALT001/PP.DAT"), 0u);
    EXPECT_EQ(after.at("ALT002/PP.DAT"), mine);
    EXPECT_EQ(after.at("PP.DAT"), pp);
    EXPECT_EQ(after.at("KASSEDAT.DAT"), cash);
}

}  // namespace
}  // namespace talvo
