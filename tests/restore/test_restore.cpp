#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "formats/backupformat.h"
#include "restore/datensicher.h"
#include "restore/inventory.h"
#include "services/catalogue.h"
#include "formats/catalogueformat.h"
#include "tests/support/modalscript.h"
#include "tests/support/tempdrives.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace talvo {
namespace {

using test::Shown;

std::vector<std::uint8_t> records(std::size_t count, std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(count * size);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251 + 1);
    return bytes;
}

// A master record of the current data version, the rest of its bytes as `records` makes them:
// a set is only taken over with a master record the installation accepts.
std::vector<std::uint8_t> masterRecord(std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes = records(1, MasterRecordSize, seed);
    bytes[MasterField::DataVersion] = static_cast<std::uint8_t>(CurrentDataVersion.size());
    std::copy(CurrentDataVersion.begin(), CurrentDataVersion.end(), bytes.begin() + MasterField::DataVersion + 1);
    return bytes;
}

std::vector<std::string> windows(const std::vector<Shown>& shown)
{
    std::vector<std::string> out;
    for (const auto& s : shown)
        out.push_back(s.window);
    return out;
}

class Restore : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto catalogue = test::standardCatalogue();
        auto t = [](char kind, std::uint16_t number, const char* utf8) {
            return CatalogueRecord{kind, number, toCp1252(utf8)};
        };
        for (const auto& extra : {
                 t('I', 9407, "Die Zählerdatei auf $$$ fehlt."),
                 t('I', 9408, "Das Einlesen wurde abgebrochen."),
                 t('I', 9409, "Das Einlesen ist fehlgeschlagen."),
                 t('I', 9415, "Sicherung $$$ wurde eingelesen."),
                 t('I', 9910, "Auf Laufwerk $$$ liegt keine Sicherung."),
                 t('T', 9601, "Daten werden eingelesen"),
                 t('T', 9901, "Bitte "),
                 t('T', 9904, "warten"),
                 t('T', 9802, "Sicherung"),
                 t('T', 9907, "Laufwerk:"),
                 t('T', 9510, "Drucken"),
             })
            catalogue.push_back(extra);
        drives.writeCatalogue('C', sortCatalogueRuns(catalogue));
        LoadCatalogueIndex("\\VOVOVAV\\TDB");
        ASSERT_TRUE(CatalogueOk);
        ShowCatalogueErrors = true;
        // The final progress step waits a second: let the clock run one millisecond a reading.
        platform::setTickSource([this] { return tick++; });
    }
    void TearDown() override
    {
        platform::disarmFaults();
        platform::setTickSource({});
        platform::setProcessEndHook({});
    }

    // Host files below the data folder (relative, '/'), with their bytes.
    std::map<std::string, std::vector<std::uint8_t>> dataFolderFiles() const
    {
        std::map<std::string, std::vector<std::uint8_t>> files;
        const fs::path folder = drives.root('C') / "VOVOVAV/KASSE";
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), folder).generic_string()] =
                    drives.readFile('C', "VOVOVAV/KASSE/" + fs::relative(entry.path(), folder).generic_string());
        return files;
    }

    // Set `number` in C:\WSICH-TALVOD from the given files.
    void putSet(std::uint32_t number, const std::vector<BackupSource>& sources, char drive = 'C')
    {
        const BackupSetFiles set = buildBackupSet(sources);
        ASSERT_TRUE(set.ok()) << set.error;
        const std::string name = "WSICH-TALVOD/" + backupSetName(number);
        drives.writeFile(drive, name + ".W01", {set.directory.begin(), set.directory.end()});
        drives.writeFile(drive, name + ".001", set.volume);
    }
    void putStandardSet(std::uint32_t number)
    {
        putSet(number,
               {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master},
                {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1, cash},
                {"\\VOVOVAV\\KASSE\\ERRTEXT.DAT", 266, 0, {}}});
    }
    // Set 0 on drive C, its two files changed by `damage`.
    void damageSet(const std::function<void(std::vector<std::uint8_t>&, std::vector<std::uint8_t>&)>& damage)
    {
        auto directory = drives.readFile('C', "WSICH-TALVOD/KAS00000.W01");
        auto volume = drives.readFile('C', "WSICH-TALVOD/KAS00000.001");
        damage(directory, volume);
        drives.writeFile('C', "WSICH-TALVOD/KAS00000.W01", directory);
        drives.writeFile('C', "WSICH-TALVOD/KAS00000.001", volume);
    }
    void prepareProgramFolder() { fs::create_directories(drives.root('C') / "VOVOVAV/KASSE"); }

    test::TempDrives drives;
    test::ModalScript user;
    std::uint32_t tick = 0;
    std::vector<std::uint8_t> master = masterRecord(3);
    std::vector<std::uint8_t> cash = records(150, 81, 5);
};

TEST_F(Restore, InstallationRestoresTheOnlySetWithoutAsking)
{
    prepareProgramFolder();
    putStandardSet(0);
    SetupRestoreMode = true;
    RunRestore(2300, 'C');
    EXPECT_TRUE(OperationOk);
    ASSERT_EQ(windows(user.shown()), (std::vector<std::string>{"Tdatensicherfrm", "Tinfofrm"}));
    EXPECT_EQ(user.shown()[0].caption, "Ersteinrichtung");
    EXPECT_EQ(user.shown()[1].caption, "Information  (9415)");
    EXPECT_EQ(user.shown()[1].text, "Sicherung 0 von Laufwerk C wurde eingelesen.");

    EXPECT_EQ(drives.readFile('C', "VOVOVAV/KASSE/STAMM.DAT"), master);
    auto expectedCash = cash;
    std::fill(expectedCash.begin() + 14, expectedCash.begin() + 81, 0);  // the abridged first record
    EXPECT_EQ(drives.readFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT"), expectedCash);
    EXPECT_TRUE(fs::exists(drives.root('C') / "VOVOVAV/KASSE/ERRTEXT.DAT"));
    EXPECT_TRUE(drives.readFile('C', "VOVOVAV/KASSE/ERRTEXT.DAT").empty());
    EXPECT_EQ(drives.readFile('C', "VOVOVAV/ss.dat"), std::vector<std::uint8_t>(24, 0));
    EXPECT_EQ(ProgressPercent, 100);
    EXPECT_EQ(platform::fileMode(), platform::FileMode::ReadWrite);
}

TEST_F(Restore, ProgressLine)
{
    Tdatensicherfrm form;
    struct Case {
        std::int32_t total;
        int calls;
        const char* line;
    };
    const Case cases[] = {{1, 7, "   7 % eingelesen"}, {3, 150, "  50 % eingelesen"}, {1, 250, " 100 % eingelesen"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ProgressTotal = c.total;
        ProgressCount = 0;
        for (int i = 0; i < c.calls; ++i)
            form.ShowProgress(false);
        EXPECT_EQ(form.Label2->text().toStdString(), c.line);
        EXPECT_EQ(form.ProgressBar1->value(), ProgressPercent);
    }
    // The final call shows 100 % before its one-second wait, not after it: the first message
    // processing inside the call already finds the end in place (20 % before, as with a small set).
    ProgressTotal = 1;
    ProgressCount = 0;
    for (int i = 0; i < 20; ++i)
        form.ShowProgress(false);
    int barDuringWait = -1;
    std::string lineDuringWait;
    QTimer::singleShot(0, &form, [&] {
        barDuringWait = form.ProgressBar1->value();
        lineDuringWait = form.Label2->text().toStdString();
    });
    form.ShowProgress(true);
    EXPECT_EQ(barDuringWait, 100);
    EXPECT_EQ(lineDuringWait, " 100 % eingelesen");
    EXPECT_EQ(form.Label2->text().toStdString(), " 100 % eingelesen");
}

TEST_F(Restore, ShortCounterFileAsksOutsideAnInstallation)
{
    prepareProgramFolder();
    putStandardSet(0);
    drives.writeFile('C', "VOVOVAV/ss.dat", {1, 2, 3});
    RunRestore(2300, 'C');
    EXPECT_TRUE(OperationOk);
    ASSERT_GE(user.shown().size(), 2u);
    EXPECT_EQ(user.shown()[1].text, "Die Zählerdatei auf C fehlt.");
    EXPECT_EQ(user.shown()[1].buttons, (std::vector<std::string>{"OK", "Abbrechen", "Hilfe"}));
    EXPECT_EQ(drives.readFile('C', "VOVOVAV/ss.dat"), std::vector<std::uint8_t>(24, 0));

    // Cancelled there: nothing is touched.
    test::ModalScript again;
    fs::remove(drives.root('C') / "VOVOVAV/ss.dat");
    fs::remove(drives.root('C') / "VOVOVAV/KASSE/STAMM.DAT");
    again.then(test::expectWindow("Tdatensicherfrm", test::doNothing()));  // the restore window runs by itself
    again.then(test::expectWindow("Tinfofrm", test::clickButton("button_esc")));
    RunRestore(2300, 'C');
    EXPECT_FALSE(OperationOk);
    EXPECT_EQ(again.shown().back().caption, "Information  (9408)");
    EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/KASSE/STAMM.DAT"));
}

TEST_F(Restore, NoSetOnTheDriveAsksThenCancels)
{
    prepareProgramFolder();
    fs::create_directories(drives.root('C') / "WSICH-TALVOD");
    drives.writeFile('C', "WSICH-TALVOD/KAS.TXT", {1});
    drives.writeFile('C', "WSICH-TALVOD/ANDERES.001", {1});
    SetupRestoreMode = true;
    user.then(test::expectWindow("Tdatensicherfrm", test::doNothing()));
    user.then(test::expectWindow("Tinfofrm", test::pressKey(Qt::Key_Return)));  // information 9910
    user.then(test::expectWindow("Tfragefrm", test::clickButton("button_esc")));  // question 9910
    RunRestore(2300, 'C');
    EXPECT_FALSE(OperationOk);
    const auto& shown = user.shown();
    ASSERT_EQ(windows(shown), (std::vector<std::string>{"Tdatensicherfrm", "Tinfofrm", "Tfragefrm", "Tinfofrm"}));
    EXPECT_EQ(shown[1].text, "Auf Laufwerk C liegt keine Sicherung.");
    EXPECT_EQ(shown[3].caption, "Information  (9408)");
}

TEST_F(Restore, SeveralSetsAreListedNewestChosen)
{
    prepareProgramFolder();
    putStandardSet(5);
    putStandardSet(3);
    const auto older = fs::last_write_time(drives.root('C') / "WSICH-TALVOD/KAS00005.001") - std::chrono::hours(48);
    fs::last_write_time(drives.root('C') / "WSICH-TALVOD/KAS00003.001", older);
    SetupRestoreMode = true;
    user.then(test::expectWindow("Tdatensicherfrm", test::doNothing()));
    user.then(test::expectWindow("Tbtabfrm", test::pressKey(Qt::Key_Return)));  // the newest row is preselected
    RunRestore(2300, 'C');
    EXPECT_TRUE(OperationOk);
    ASSERT_GE(user.shown().size(), 3u);
    EXPECT_EQ(user.shown()[1].window, "Tbtabfrm");
    EXPECT_EQ(user.shown()[2].text, "Sicherung 5 von Laufwerk C wurde eingelesen.");

    test::ModalScript cancel;
    cancel.then(test::expectWindow("Tdatensicherfrm", test::doNothing()));
    cancel.then(test::expectWindow("Tbtabfrm", test::pressKey(Qt::Key_Escape)));
    RunRestore(2300, 'C');
    EXPECT_FALSE(OperationOk);
    EXPECT_EQ(cancel.shown().back().caption, "Information  (9408)");
}

TEST_F(Restore, SetNamedWithSIsReportedAndStillListed)
{
    prepareProgramFolder();
    putStandardSet(7);
    fs::rename(drives.root('C') / "WSICH-TALVOD/KAS00007.001", drives.root('C') / "WSICH-TALVOD/KAS00007.S01");
    SetupRestoreMode = true;
    testing::internal::CaptureStderr();
    RunRestore(2300, 'C');
    const std::string errors = testing::internal::GetCapturedStderr();
    // The ".S01" name is the only candidate: set 7 is chosen, but it has no ".001" volume.
    EXPECT_FALSE(OperationOk);
    EXPECT_NE(errors.find("KAS00007.001"), std::string::npos) << errors;
    std::vector<std::string> texts;
    for (const auto& s : user.shown())
        texts.push_back(s.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Programmfehler 201"), texts.end());
    EXPECT_EQ(user.shown().back().caption, "Information  (9408)");
}

// A restore is all or nothing: a damaged set, a read error, too little room, a failed or short
// write and a refused move all end with information 9409, no master file in place, no staging
// file left, and every data file that was there before still there (in place, or kept in ALTnnn
// when the move into place had begun).
TEST_F(Restore, AFailedRestoreMovesNothingAndLosesNothing)
{
    using Sources = std::vector<BackupSource>;
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        std::function<void(Sources&)> sources;  // changes the files of the set
        std::function<void(Bytes& directory, Bytes& volume)> damage;
        std::function<void()> arm;  // a fault of the platform or the drive
        bool moved;  // the move into place had begun (and is taken back)
    };
    const auto none = [](Sources&) {};
    const auto intact = [](Bytes&, Bytes&) {};
    const auto calm = [] {};
    const std::vector<std::uint8_t> pp = records(3, 1198, 9);
    const Case cases[] = {
        {"no master file", [](Sources& s) { s.erase(s.begin()); }, intact, calm, false},
        {"no files", [](Sources& s) { s.clear(); }, intact, calm, false},
        {"a path outside the data folder",
         [&](Sources& s) {
             s.push_back({"\\VOVOVAV\\TDB\\PP.DAT", 1198, 0, pp});
         },
         intact, calm, false},
        {"a path in a sub-folder",
         [&](Sources& s) {
             s.push_back({"\\VOVOVAV\\KASSE\\ALT\\PP.DAT", 1198, 0, pp});
         },
         intact, calm, false},
        {"a staging name",
         [&](Sources& s) {
             s.push_back({"\\VOVOVAV\\KASSE\\PP.DAT.neu~", 1198, 0, pp});
         },
         intact, calm, false},
        {"one file twice",
         [&](Sources& s) {
             s.push_back({"\\VOVOVAV\\KASSE\\stamm.dat", 2243, 0, master});
         },
         intact, calm, false},
        {"records larger than a block holds", none,
         [](Bytes& d, Bytes&) {
             d[8 + 48 + 44] = 0x00;
             d[8 + 48 + 45] = 0xFC;
         },
         calm, false},
        {"a block missing", none, [](Bytes&, Bytes& v) { v.resize(v.size() - 4096); }, calm, false},
        {"the last block cut inside a record", none, [](Bytes&, Bytes& v) { v.resize(v.size() - 4096 + 100); }, calm,
         false},
        {"bytes after the last block", none, [](Bytes&, Bytes& v) { v.insert(v.end(), 10, 0); }, calm, false},
        {"a read fault of the volume", none, intact,
         [] { platform::RecordFile::failNthRead(9, platform::IoReadFault); }, false},
        {"a drive not ready while reading", none, intact,
         [] { platform::RecordFile::failNthRead(15, platform::IoNotReady); }, false},
        {"too little room for the decoded data", none, intact,
         [this] { drives.setFreeBytes('C', 2243 + 150 * 81 - 1); }, false},
        {"a staging write fails", none, intact, [] { platform::RecordFile::failNthWrite(3); }, false},
        {"a staging write comes up short", none, intact,
         [] { platform::armFault(platform::FaultOp::Write, 3, platform::FaultAction::Short); }, false},
        {"the move into place is refused", none, intact,
         [] { platform::armFault(platform::FaultOp::Rename, 2, platform::FaultAction::Fail, 5); }, true},
    };
    const Bytes oldCash = records(7, 81, 77);
    const Bytes note = {'m', 'e', 'i', 'n', 'e'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drives.root('C') / "VOVOVAV/KASSE");
        fs::remove_all(drives.root('C') / "WSICH-TALVOD");
        drives.setFreeBytes('C', 100000000);
        prepareProgramFolder();
        // With a counter file in place the reads and writes of the restore are counted alike
        // in every case: reads 1 to 7 the counter, the catalogue texts and the directory, 8 to
        // 12 checking the volume, 13 to 17 decoding it; writes 1 the list row, 2 and 3 the
        // staging files.
        drives.writeFile('C', "VOVOVAV/ss.dat", std::vector<std::uint8_t>(24, 0));
        drives.writeFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT", oldCash);
        drives.writeFile('C', "VOVOVAV/KASSE/NOTIZ.TXT", note);
        Sources sources = {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master},
                           {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1, cash},
                           {"\\VOVOVAV\\KASSE\\ERRTEXT.DAT", 266, 0, {}}};
        c.sources(sources);
        putSet(0, sources);
        damageSet(c.damage);
        SetupRestoreMode = true;
        test::ModalScript run;
        c.arm();
        RunRestore(2300, 'C');
        platform::disarmFaults();

        EXPECT_FALSE(OperationOk);
        ASSERT_FALSE(run.shown().empty());
        EXPECT_EQ(run.shown().back().caption, "Information  (9409)");
        EXPECT_EQ(HelpNumber, 942);
        const auto files = dataFolderFiles();
        EXPECT_EQ(files.count("STAMM.DAT"), 0u) << "a master file in place means a complete restore";
        for (const auto& [name, bytes] : files)
            EXPECT_FALSE(name.ends_with(".neu~")) << name;
        EXPECT_EQ(files.at("NOTIZ.TXT"), note);
        if (!c.moved) {
            EXPECT_EQ(files.at("KASSEDAT.DAT"), oldCash) << "nothing moved";
            EXPECT_EQ(files.size(), 2u);
        } else {
            EXPECT_EQ(files.at("KASSEDAT.DAT"), oldCash) << "taken back into place";
            EXPECT_EQ(files.count("ALT001/KASSEDAT.DAT"), 0u);
        }
    }
}

// A move that cannot be taken back is told as it is: where the replaced files are kept, and 9409
// without the help that says nothing changed.
TEST_F(Restore, AMoveThatCannotBeTakenBackIsToldAsItIs)
{
    prepareProgramFolder();
    drives.writeFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT", records(7, 81, 77));
    putSet(0, {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master}, {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1, cash}});
    SetupRestoreMode = true;
    test::ModalScript run;
    // The first rename keeps the user's file; none after it succeeds, as in a folder made read-only.
    platform::armFault(platform::FaultOp::Rename, 2, platform::FaultAction::FailOnward, platform::IoWriteProtected);
    RunRestore(2300, 'C');
    platform::disarmFaults();
    EXPECT_FALSE(OperationOk);
    ASSERT_GE(run.shown().size(), 2u);
    EXPECT_EQ(
        run.shown()[run.shown().size() - 2].text,
        "Beim Einlesen der Datensicherung konnten nicht alle Dateien an ihren Platz gebracht werden. Die Dateien, "
        "die schon ersetzt wurden, liegen im Ordner C:\\VOVOVAV\\KASSE\\ALT001; die übrigen sind unverändert. "
        "Beim nächsten Start räumt das Setup die halb eingelesenen Dateien auf.");
    EXPECT_EQ(run.shown().back().caption, "Information  (9409)");
    EXPECT_EQ(HelpNumber, 0);
    EXPECT_EQ(drives.readFile('C', "VOVOVAV/KASSE/ALT001/KASSEDAT.DAT"), records(7, 81, 77));
}

// A last block that is short but holds all its records is a whole set: the bytes come back.
TEST_F(Restore, ALastBlockCutAfterItsRecordsIsRestoredExactly)
{
    prepareProgramFolder();
    putSet(0, {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master}, {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1, cash}});
    auto volume = drives.readFile('C', "WSICH-TALVOD/KAS00000.001");
    // The last block holds 3 records of 83 bytes after its count: 251 bytes, then zeros.
    volume.resize(volume.size() - 4096 + 251);
    drives.writeFile('C', "WSICH-TALVOD/KAS00000.001", volume);
    SetupRestoreMode = true;
    RunRestore(2300, 'C');
    EXPECT_TRUE(OperationOk);
    auto expectedCash = cash;
    std::fill(expectedCash.begin() + 14, expectedCash.begin() + 81, 0);
    EXPECT_EQ(drives.readFile('C', "VOVOVAV/KASSE/KASSEDAT.DAT"), expectedCash);
    EXPECT_EQ(drives.readFile('C', "VOVOVAV/KASSE/STAMM.DAT"), master);
}

// Data files a restore replaces are kept in the first free ALTnnn folder; staging files that an
// interrupted run left behind are removed first.
TEST_F(Restore, ReplacedDataFilesAreKeptAndLeftoversRemoved)
{
    prepareProgramFolder();
    putStandardSet(0);
    const std::vector<std::uint8_t> oldCash = records(7, 81, 77);
    drives.writeFile('C', "VOVOVAV/KASSE/kassedat.dat", oldCash);
    fs::create_directories(drives.root('C') / "VOVOVAV/KASSE/ALT001");
    drives.writeFile('C', "VOVOVAV/KASSE/STAMM.DAT.neu~", {1, 2, 3});
    drives.writeFile('C', "VOVOVAV/KASSE/PP.DAT.neu~", {4});
    SetupRestoreMode = true;
    RunRestore(2300, 'C');
    EXPECT_TRUE(OperationOk);
    const auto files = dataFolderFiles();
    EXPECT_EQ(files.at("ALT002/kassedat.dat"), oldCash) << "kept under the name it had";
    EXPECT_EQ(files.at("STAMM.DAT"), master);
    EXPECT_EQ(files.size(), 4u) << "STAMM.DAT, KASSEDAT.DAT, ERRTEXT.DAT and the kept file";
    auto expectedCash = cash;
    std::fill(expectedCash.begin() + 14, expectedCash.begin() + 81, 0);
    EXPECT_EQ(files.at("KASSEDAT.DAT"), expectedCash);
}

// The drive check's probe file never destroys a file the user had: it takes a free name and
// removes only what it made.
TEST_F(Restore, TheDriveProbeLeavesTheUsersFilesAlone)
{
    prepareProgramFolder();
    putStandardSet(0);
    drives.writeFile('C', "xxx", {'u', 's', 'e', 'r'});
    fs::create_directories(drives.root('C') / "xxx1");
    SetupRestoreMode = true;
    RunRestore(2300, 'C');
    EXPECT_TRUE(OperationOk);
    EXPECT_EQ(drives.readFile('C', "xxx"), (std::vector<std::uint8_t>{'u', 's', 'e', 'r'}));
    EXPECT_TRUE(fs::is_directory(drives.root('C') / "xxx1"));
    EXPECT_FALSE(fs::exists(drives.root('C') / "xxx2"));
}

TEST_F(Restore, DamagedSetsFailWithoutWritingPastTheirData)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>& directory, std::vector<std::uint8_t>& volume)> damage;
        bool ok;
    };
    const Case cases[] = {
        {"volume shorter than announced", [](auto&, auto& volume) { volume.resize(4096 + 100); }, false},
        {"record count past the block", [](auto&, auto& volume) { volume[0] = 0x7F; }, false},
        {"file count above 50", [](auto& directory, auto&) { directory[0] = 51; }, false},
        {"path with a drive letter",
         [](auto& directory, auto&) {
             directory[8 + 1 + 1] = 'C';
             directory[8 + 1 + 2] = ':';
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drives.root('C') / "VOVOVAV/KASSE");
        prepareProgramFolder();
        putSet(0, {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master}, {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, cash}});
        damageSet(c.damage);
        SetupRestoreMode = true;
        RunRestore(2300, 'C');
        EXPECT_EQ(OperationOk, c.ok);
        if (!c.ok) {
            EXPECT_EQ(user.shown().back().caption, "Information  (9409)");
        }
        EXPECT_FALSE(fs::exists(drives.root('C') / "C:"));
    }
}

// A damaged set is refused with 9409, and why is said in German, naming the file and what is wrong
// with it: in the help window of 9409 and in the one line on standard error.
TEST_F(Restore, ADamagedSetIsToldWithItsCauseInGerman)
{
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* name;
        std::function<void(Bytes& directory, Bytes& volume)> damage;
        const char* cause;  // UTF-8
    };
    // The set: STAMM.DAT in block 1 of the volume, KASSEDAT.DAT (10 records) in block 2.
    constexpr std::size_t Cash = 4096;
    constexpr std::size_t Master = 8;  // the directory entry of STAMM.DAT
    const Case cases[] = {
        {"a record count past the block end", [](Bytes&, Bytes& v) { v[Cash] = 0x7F; },
         "Datei KASSEDAT.DAT der Datensicherung: Block 1 endet vor seinen Sätzen (er nennt "},
        {"a stored length past the block end", [](Bytes&, Bytes& v) { v[Cash + 2] = 0x7F; },
         "Datei KASSEDAT.DAT der Datensicherung: Block 1 endet vor seinen Sätzen (Satz 1 von 10 ist "},
        {"a block without records",
         [](Bytes&, Bytes& v) {
             v[Cash] = 0;
             v[Cash + 1] = 0;
         },
         "Datei KASSEDAT.DAT der Datensicherung: Block 1 enthält keinen Satz"},
        {"a block missing", [](Bytes&, Bytes& v) { v.resize(Cash); },
         "Datei KASSEDAT.DAT der Datensicherung: Block 1 von 1 fehlt, die Datei C:\\WSICH-TALVOD\\KAS00000.001 endet "
         "nach 4096 von 8192 Bytes"},
        {"bytes after the last block", [](Bytes&, Bytes& v) { v.insert(v.end(), 10, 0); },
         "Datei C:\\WSICH-TALVOD\\KAS00000.001 der Datensicherung: hinter dem letzten Block folgen noch 10 Bytes"},
        {"a file count above 50", [](Bytes& d, Bytes&) { d[0] = 51; },
         "Verzeichnis KAS00000.W01 der Datensicherung: es nennt 51 Dateien, höchstens 50 sind möglich"},
        {"a path outside the data folder", [](Bytes& d, Bytes&) { d[Master + 2 + 9] = 'X'; },
         "Verzeichnis KAS00000.W01 der Datensicherung: Eintrag 1 nennt \\VOVOVAV\\XASSE\\STAMM.DAT, keine Datei des "
         "Ordners \\VOVOVAV\\KASSE"},
        {"master records of another size", [](Bytes& d, Bytes&) { d[Master + 44] = 0xC2; },
         "Datei STAMM.DAT der Datensicherung: ihre Sätze sind 2242 statt 2243 Bytes lang"},
    };
    // The help box breaks the cause into lines: compared with single blanks between the words.
    const auto words = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            const bool blank = c == ' ' || c == '\r' || c == '\n';
            if (!blank || (!out.empty() && out.back() != ' '))
                out.push_back(blank ? ' ' : c);
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drives.root('C') / "VOVOVAV/KASSE");
        prepareProgramFolder();
        putSet(0,
               {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, master},
                {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, records(10, 81, 5)}});
        damageSet(c.damage);
        SetupRestoreMode = true;
        const std::size_t before = user.shown().size();
        user.then(test::expectWindow("Tdatensicherfrm", test::doNothing()));
        user.then(test::expectWindow("Tinfofrm", test::pressF1ThenEnter()));
        testing::internal::CaptureStderr();
        RunRestore(2300, 'C');
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(OperationOk);
        EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/KASSE/STAMM.DAT"));
        EXPECT_NE(logged.find(std::string("TALVO-Setup: (9409) Ursache: ") + c.cause), std::string::npos) << logged;
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
        const std::vector<Shown> shown(user.shown().begin() + static_cast<std::ptrdiff_t>(before), user.shown().end());
        const auto help =
            std::find_if(shown.begin(), shown.end(), [](const Shown& s) { return s.window == "Thilfefrm"; });
        ASSERT_NE(help, shown.end());
        EXPECT_EQ(help[-1].caption, "Information  (9409)");
        EXPECT_NE(words(help->text).find(std::string("Ursache: ") + c.cause), std::string::npos) << help->text;
    }
}

// A directory file cut short cannot be read whole: the restore is cancelled (9408), the file named.
TEST_F(Restore, ADirectoryCutShortIsToldAsASetFileThatCannotBeRead)
{
    prepareProgramFolder();
    putStandardSet(0);
    damageSet([](std::vector<std::uint8_t>& directory, std::vector<std::uint8_t>&) { directory.resize(100); });
    SetupRestoreMode = true;
    testing::internal::CaptureStderr();
    RunRestore(2300, 'C');
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(OperationOk);
    EXPECT_EQ(user.shown().back().caption, "Information  (9408)");
    EXPECT_NE(logged.find("TALVO-Setup: (9408) Ursache: Die Datei C:\\WSICH-TALVOD\\KAS00000.W01 der Datensicherung "
                          "kann nicht gelesen werden (Ein-/Ausgabefehler 100)"),
              std::string::npos)
        << logged;
    EXPECT_FALSE(fs::exists(drives.root('C') / "VOVOVAV/KASSE/STAMM.DAT"));
}

TEST_F(Restore, DriveWithoutMediumAsksAgain)
{
    prepareProgramFolder();
    drives.writeFile('C', "VOVOVAV/ss.dat", std::vector<std::uint8_t>(24, 0));
    fs::create_directory_symlink(drives.root('C') / "nothing-here", drives.root('C').parent_path() / "map" / "N");
    user.then(test::expectWindow("Tdatensicherfrm", test::doNothing()));
    user.then(test::expectWindow("Tinfofrm", test::pressKey(Qt::Key_Return)));  // information 9403
    user.then(test::expectWindow("Tfragefrm", test::clickButton("button_nein")));  // no: probe the same drive again
    user.then(test::expectWindow("Tinfofrm", test::clickButton("button_esc")));  // information 9403 again: cancel
    RunRestore(2300, 'N');
    EXPECT_FALSE(OperationOk);
    const auto& shown = user.shown();
    ASSERT_EQ(windows(shown),
              (std::vector<std::string>{"Tdatensicherfrm", "Tinfofrm", "Tfragefrm", "Tinfofrm", "Tinfofrm"}));
    EXPECT_EQ(shown[1].text, "Laufwerk N ist nicht bereit.");
    EXPECT_EQ(shown[2].text, "Sicherung auf einem anderen Laufwerk suchen?");
    EXPECT_EQ(shown[4].caption, "Information  (9408)");
}

}  // namespace
}  // namespace talvo
