/*
 * Runs the installer from a demo medium on drive D and compares the files it leaves, byte by byte
 * where contents matter, and the windows it shows. Whether drive C or E already holds a master
 * file decides between an update and a fresh installation that restores a backup set. Tests place
 * files and replace the package before calling run(), because the installer sees only what is
 * there at that moment. The Update fixture supplies one prepared scenario, while tests that loop
 * over cases build a new one for each case so that no files carry over.
 */
#include "global/global.h"
#include "formats/packageformat.h"
#include "tests/support/scenario.h"
#include "tests/support/tempdrives.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace fs = std::filesystem;

namespace talvo::test {
namespace {

const std::string SetupCaption = "Installationsprogramm für TALVO das Kassenbuchprogramm";
const std::string Success = "Die Installation von TALVO wurde erfolgreich abgeschlossen.";
const std::string Aborted = "Installation abgebrochen";

std::vector<std::uint8_t> bytesOf(const std::string& s)
{
    return {s.begin(), s.end()};
}

// A master record with the given version and a recognisable pattern in every other byte.
std::vector<std::uint8_t> masterRecord(const std::string& version)
{
    std::vector<std::uint8_t> record(MasterRecordSize);
    // The pattern runs from 1 to 251 and starts again, so it never yields 0, and a patterned byte
    // that the installer clears can be told apart.
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(i % 251 + 1);
    record[MasterField::SignalTones] = 0;
    // The version is stored as a length byte followed by its characters: "4.3" becomes 3, '4',
    // '.', '3'. An empty version has length 0 and leaves the pattern in the bytes behind it.
    record[MasterField::DataVersion] = static_cast<std::uint8_t>(version.size());
    for (std::size_t i = 0; i < version.size(); ++i)
        record[MasterField::DataVersion + 1 + i] = static_cast<std::uint8_t>(version[i]);
    return record;
}

std::vector<std::string> windows(const RunResult& r)
{
    std::vector<std::string> out;
    for (const auto& s : r.shown)
        out.push_back(s.window);
    return out;
}

// The demo package's medium with its package replaced by the given entries (the demo
// catalogue first unless told otherwise).
void writePackage(const fs::path& medium, std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries,
                  bool catalogueFirst = true)
{
    // The entries are taken by value so that the catalogue can be put in front without changing
    // the caller's list.
    if (catalogueFirst)
        entries.insert(entries.begin(), {"\\VOVOVAV\\TDB\\text.txt", readBytes(TALVO_DEMO_CATALOGUE)});
    std::vector<PackageSource> sources;
    for (const auto& [path, bytes] : entries)
        sources.push_back({path, bytes});
    const PackageFiles files = buildPackage(sources);
    // A failing ASSERT here leaves only this helper; the calling test goes on with the medium's
    // previous package and is reported as failed.
    ASSERT_TRUE(files.ok()) << files.error;
    writeBytes(medium / "t_alvoD.000", {files.directory.begin(), files.directory.end()});
    writeBytes(medium / "t_alvoD.dat", files.data);
}

// GoogleTest creates a new fixture object for each test, so the scenario, drive C and the demo
// medium on D are not shared between tests.
class Update : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = s.addDrive('C');
        medium = s.useDemoMedium('D');
    }
    Scenario s;
    fs::path c;
    fs::path medium;
};

TEST_F(Update, DataVersionIsCheckedAndConverted)
{
    struct Case {
        const char* version;
        bool converted;  // the record is stamped 4.3
        bool notice;  // the conversion notice is shown
        bool refused;
    };
    // Versions compare as numbers: newer data (4.4, 4.10, 5.0, 10.0) is never stamped older.
    const Case cases[] = {
        {"4.3", false, false, false}, {"4.2", true, true, false},  {"4.10", false, true, true},
        {"5.0", false, true, true},   {"3.9", false, true, true},  {"", false, true, true},
        {"10.0", false, true, true},  {"4.3 ", true, true, false}, {"4.4", false, true, true},
        {"4.0", true, true, false},
    };
    for (const Case& k : cases) {
        // Each version needs untouched drives, so the fixture's own scenario is not used here.
        Scenario run;
        const fs::path cRoot = run.addDrive('C');
        run.useDemoMedium('D');
        const auto before = masterRecord(k.version);
        writeBytes(cRoot / "VOVOVAV/KASSE/stamm.dat", before);
        run.typeDrive("C");
        const RunResult r = run.run();
        SCOPED_TRACE(std::string("version '") + k.version + "'");

        // The expected order is the optional notice, then either the success window or the refusal
        // followed by the abort message, and the closing screen last.
        std::vector<std::string> expected;
        if (k.notice)
            expected.push_back("Tumsetzroutfrm");
        expected.push_back(k.refused ? "messagebox" : "Tinfofrm");
        if (k.refused)
            expected.push_back("messagebox");
        expected.push_back("Tendebildfrm");
        EXPECT_EQ(windows(r), expected);
        if (k.refused) {
            // Among the refused versions only "3.9" and the empty one are not newer; they get the
            // message about the missing update, the others the one about newer data.
            const bool newer = std::string(k.version) != "3.9" && std::string(k.version) != "";
            EXPECT_EQ(r.shown[1].text,
                      newer ? "Die Daten haben bereits die neuere Version " + std::string(k.version)
                              + "; sie bleiben unverändert. Dieses Setup richtet nur Version 4.3 ein."
                            : "UPDATE auf Version 4.0 fehlt, bitte zuerst einspielen");
            EXPECT_EQ(r.shown[2].text, Aborted);
        } else {
            // The notice, when shown, takes position 0 and moves the success window to position 1.
            const auto& info = r.shown[k.notice ? 1 : 0];
            EXPECT_EQ(info.caption, "Information  (32)");
            EXPECT_EQ(info.text, Success);
        }
        auto after = readBytes(cRoot / "VOVOVAV/KASSE/stamm.dat");
        if (k.converted) {
            // Starting from the old record proves that conversion touches only these five bytes.
            // For "4.3 " the length drops from 4 to 3, and the old blank stays behind the text.
            auto expectedRecord = before;
            expectedRecord[MasterField::ConversionByte] = 0;
            expectedRecord[MasterField::DataVersion] = 3;
            expectedRecord[MasterField::DataVersion + 1] = '4';
            expectedRecord[MasterField::DataVersion + 2] = '.';
            expectedRecord[MasterField::DataVersion + 3] = '3';
            EXPECT_EQ(after, expectedRecord);
        } else {
            // Current and refused data must both come back byte for byte as they were.
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(r.end, "exitProcess");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.shown.back().caption, SetupCaption);
        EXPECT_EQ(r.shown.back().text, "Vielen Dank, dass Sie TALVO gewählt haben!");
    }
}

TEST_F(Update, UnpacksPackageHandbooksAndInitialSet)
{
    // The existing master file makes this an update, so the window list below has no restore
    // window.
    writeBytes(c / "VOVOVAV/KASSE/stamm.dat", masterRecord("4.3"));
    s.typeDrive("C");
    const RunResult r = s.run();
    EXPECT_EQ(windows(r), (std::vector<std::string>{"Tinfofrm", "Tendebildfrm"}));
    EXPECT_EQ(r.status.back(), "Sie finden die Programme im Ordner \\VOVOVAV auf Laufwerk C");
    EXPECT_EQ(readBytes(c / "VOVOVAV/TDB/text.txt"), readBytes(TALVO_DEMO_CATALOGUE));
    for (const char* handbook : {"TALVO-Handbuch.pdf", "Informationen zu TALVO-Demo.pdf",
                                 "Ratgeber für Vereinsbuchführung.pdf", "Struktur des Kontenrahmens.pdf"})
        EXPECT_EQ(readBytes(c / "VOVOVAV" / handbook), readBytes(medium / handbook)) << handbook;
    // The backup set is copied to its folder on drive C in an update too, even though nothing is
    // restored from it.
    for (const char* set : {"KAS00000.W01", "KAS00000.001"})
        EXPECT_EQ(readBytes(c / "WSICH-TALVOD" / set), readBytes(medium / set)) << set;
    for (const char* folder : {"BILDER", "SPOOL"})
        EXPECT_TRUE(fs::is_directory(c / "VOVOVAV" / folder));
}

TEST_F(Update, FreshInstallationRestoresTheInitialSet)
{
    s.typeDrive("C");
    const RunResult r = s.run();
    // Without a master file the restore window comes first, then its own information window, and
    // only then the success message.
    ASSERT_EQ(windows(r), (std::vector<std::string>{"Tdatensicherfrm", "Tinfofrm", "Tinfofrm", "Tendebildfrm"}));
    EXPECT_EQ(r.shown[0].caption, "Ersteinrichtung: Datensicherung einlesen");
    EXPECT_EQ(r.shown[1].caption, "Information  (9415)");
    EXPECT_EQ(r.shown[2].text, Success);
    for (const char* file : {"STAMM.DAT", "KASSEDAT.DAT", "KASSEDAT.IX1", "PP.DAT", "ERRTEXT.DAT"})
        EXPECT_TRUE(fs::exists(c / "VOVOVAV/KASSE" / file)) << file;
    const auto master = readBytes(c / "VOVOVAV/KASSE/STAMM.DAT");
    // The size must be settled before the next line builds a string from bytes 80 to 82, which
    // would lie outside a shorter file.
    ASSERT_EQ(master.size(), MasterRecordSize);
    EXPECT_EQ(std::string(master.begin() + 80, master.begin() + 83), "4.3");
    EXPECT_EQ(readBytes(c / "VOVOVAV/ss.dat"), std::vector<std::uint8_t>(24, 0));
}

TEST_F(Update, FreshInstallationWithoutAnySetStops)
{
    const fs::path e = s.addDrive('E');
    // Both files of the set are removed, so the installer has nothing to copy to drive C and the
    // restore finds nothing there.
    fs::remove(medium / "KAS00000.W01");
    fs::remove(medium / "KAS00000.001");
    s.typeDrive("E");
    // The reactions are queued in the order in which the windows are expected, and must be queued
    // before run().
    s.then(expectWindow("Tdatensicherfrm", doNothing()));  // the restore window works by itself
    s.then(expectWindow("Tinfofrm", clickButton("button_esc")));  // no set on drive C: cancel
    const RunResult r = s.run();
    ASSERT_EQ(windows(r),
              (std::vector<std::string>{"Tdatensicherfrm", "Tinfofrm", "Tinfofrm", "messagebox", "Tendebildfrm"}));
    EXPECT_EQ(r.shown[1].caption, "Information  (9910)");
    EXPECT_EQ(r.shown[2].caption, "Information  (9408)");
    EXPECT_EQ(r.shown[3].text, Aborted);
    // The package is unpacked before the restore is tried, so the catalogue remains on E although
    // the installation was aborted and no master file exists.
    EXPECT_TRUE(fs::exists(e / "VOVOVAV/TDB/text.txt"));
    EXPECT_FALSE(fs::exists(e / "VOVOVAV/KASSE/STAMM.DAT"));
}

TEST_F(Update, NoBackupSetBesideThePackageTouchesNothingOnC)
{
    const fs::path e = s.addDrive('E');
    // Only the W01 file is removed and KAS00000.001 stays on the medium; the empty drive C at the
    // end shows that the second file is not copied without the first.
    fs::remove(medium / "KAS00000.W01");
    writeBytes(e / "VOVOVAV/KASSE/stamm.dat", masterRecord("4.3"));
    s.typeDrive("E");
    const RunResult r = s.run();
    EXPECT_EQ(windows(r), (std::vector<std::string>{"Tinfofrm", "Tendebildfrm"}));
    EXPECT_TRUE(fs::is_empty(c));
}

TEST_F(Update, EntryInUseIsSkippedOnlyForHandbooks)
{
    writeBytes(c / "VOVOVAV/KASSE/stamm.dat", masterRecord("4.3"));
    writeBytes(c / "VOVOVAV/Anleitung.pdf", bytesOf("old handbook"));
    writeBytes(c / "VOVOVAV/KASSE.EXE", bytesOf("old program"));
    // DANACH.TXT follows the entry in use and shows whether unpacking went on past it.
    writePackage(medium,
                 {{"\\VOVOVAV\\Anleitung.pdf", bytesOf("new handbook")},
                  {"\\VOVOVAV\\DANACH.TXT", bytesOf("written after the skipped entry")}});
    {
        Scenario& run = s;
        run.holdFile(c / "VOVOVAV/Anleitung.pdf");
        run.typeDrive("C");
        const RunResult r = run.run();
        EXPECT_EQ(windows(r), (std::vector<std::string>{"Tinfofrm", "Tendebildfrm"}));
        // The held handbook keeps its old content and no window mentions it, yet the entry after
        // it is written and the run ends with success.
        EXPECT_EQ(readBytes(c / "VOVOVAV/Anleitung.pdf"), bytesOf("old handbook"));
        EXPECT_EQ(readBytes(c / "VOVOVAV/DANACH.TXT"), bytesOf("written after the skipped entry"));
    }

    // The second half repeats the situation with a program in place of a handbook, on separate
    // drives because the fixture's scenario has already run.
    Scenario other;
    const fs::path c2 = other.addDrive('C');
    const fs::path medium2 = other.useDemoMedium('D');
    writeBytes(c2 / "VOVOVAV/KASSE.EXE", bytesOf("old program"));
    writeBytes(c2 / "VOVOVAV/KASSE/stamm.dat", masterRecord("4.3"));  // an update: nothing else would fail
    writePackage(
        medium2,
        {{"\\VOVOVAV\\KASSE.EXE", bytesOf("new program")}, {"\\VOVOVAV\\DANACH.TXT", bytesOf("never written")}});
    other.holdFile(c2 / "VOVOVAV/KASSE.EXE");
    other.typeDrive("C");
    const RunResult r = other.run();
    ASSERT_EQ(windows(r), (std::vector<std::string>{"messagebox", "messagebox", "Tendebildfrm"}));
    // A program in use stops the run: the message carries the entry's path, the old program stays,
    // and DANACH.TXT is not written.
    EXPECT_EQ(r.shown[0].text,
              "Probleme bei der Installation;Fehler :6/32\\VOVOVAV\\KASSE.EXE Bitte wenden Sie sich an KORVAN");
    EXPECT_EQ(r.shown[1].text, Aborted);
    EXPECT_EQ(readBytes(c2 / "VOVOVAV/KASSE.EXE"), bytesOf("old program"));
    EXPECT_FALSE(fs::exists(c2 / "VOVOVAV/DANACH.TXT"));
}

TEST_F(Update, EntryWithoutBlocksGivesEmptyFileAndLargeFilesSpanBlocks)
{
    writeBytes(c / "VOVOVAV/KASSE/stamm.dat", masterRecord("4.3"));
    // A block holds at most 16384 bytes, so 40000 bytes need at least three, for example 16384 +
    // 16384 + 7232.
    std::vector<std::uint8_t> large(40000);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>(i * 13 + 7);
    // Old content is put in place first, so the empty result shows that an entry without blocks
    // still replaces the file and is not passed over.
    writeBytes(c / "VOVOVAV/LEER.TXT", bytesOf("previous content"));
    writePackage(medium, {{"\\VOVOVAV\\LEER.TXT", {}}, {"\\VOVOVAV\\GROSS.BIN", large}});
    s.typeDrive("c");
    const RunResult r = s.run();
    EXPECT_EQ(windows(r), (std::vector<std::string>{"Tinfofrm", "Tendebildfrm"}));
    EXPECT_TRUE(readBytes(c / "VOVOVAV/LEER.TXT").empty());
    EXPECT_EQ(readBytes(c / "VOVOVAV/GROSS.BIN"), large);
}

// Damaged packages are refused before the first file is written.
TEST(DamagedPackage, RefusedBeforeAnythingIsWritten)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>& directory, std::vector<std::uint8_t>& data)> damage;
    };
    // Directory byte 0 is the entry count and entries of 63 bytes follow, so 1 + 63 is the path
    // length of the second entry. The limits are exceeded by just one: 31 entries, a path of 61.
    const Case cases[] = {
        {"count above 30", [](auto& dir, auto&) { dir[0] = 31; }},
        {"path longer than 60", [](auto& dir, auto&) { dir[1 + 63] = 61; }},
        {"block longer than 16384",
         [](auto&, auto& data) {
             // Block lengths are stored low byte first, so 0x01, 0x40 reads as 0x4001 = 16385, one
             // more than a block may hold.
             data[0] = 0x01;
             data[1] = 0x40;
         }},
        {"data ending early", [](auto&, auto& data) { data.resize(data.size() - 1); }},
        {"directory too short", [](auto& dir, auto&) { dir.resize(100); }},
    };
    for (const Case& k : cases) {
        Scenario s;
        const fs::path c = s.addDrive('C');
        const fs::path medium = s.useDemoMedium('D');
        writePackage(medium, {{"\\VOVOVAV\\EINS.TXT", bytesOf("one")}, {"\\VOVOVAV\\ZWEI.TXT", bytesOf("two")}});
        // A valid package is built first and then read back, so the single change made by the case
        // is the only reason for refusal.
        auto directory = readBytes(medium / "t_alvoD.000");
        auto data = readBytes(medium / "t_alvoD.dat");
        k.damage(directory, data);
        writeBytes(medium / "t_alvoD.000", directory);
        writeBytes(medium / "t_alvoD.dat", data);
        s.typeDrive("C");
        const RunResult r = s.run();
        SCOPED_TRACE(k.name);
        ASSERT_EQ(windows(r), (std::vector<std::string>{"messagebox", "messagebox", "Tendebildfrm"}));
        // A short directory is reported with the size found, here the 100 bytes the case left; the
        // other damages share one message.
        const std::string expectedStep = std::string(k.name) == "directory too short" ? ":3/100" : ":4/0";
        EXPECT_EQ(r.shown[0].text,
                  "Probleme bei der Installation;Fehler " + expectedStep + " Bitte wenden Sie sich an KORVAN");
        EXPECT_EQ(r.shown[1].text, Aborted);
        // The first entry is refused along with the rest even where the damage lies in a later
        // entry or at the end of the data, so the whole package has to be checked before any file
        // is written.
        EXPECT_FALSE(fs::exists(c / "VOVOVAV/TDB/text.txt"));
        EXPECT_FALSE(fs::exists(c / "VOVOVAV/EINS.TXT"));
    }
}

TEST(DamagedPackage, PathsOutsideTheDriveRootAreRefused)
{
    // The three paths cover a drive letter, climbing straight from the root, and climbing out
    // after a valid folder name.
    for (const char* path : {"C:\\BOESE.TXT", "\\..\\..\\BOESE.TXT", "\\VOVOVAV\\..\\..\\BOESE.TXT"}) {
        Scenario s;
        const fs::path c = s.addDrive('C');
        const fs::path medium = s.useDemoMedium('D');
        // Written by hand: the package writer itself refuses such paths.
        std::vector<std::uint8_t> directory(1891, 0);
        // The directory has a fixed size of 1891 bytes: one count byte and 30 entries of 63 bytes
        // each.
        directory[0] = 1;
        const std::string p = path;
        // An entry starts with its path length, followed by room for 60 characters from byte 2 on.
        directory[1] = static_cast<std::uint8_t>(p.size());
        std::copy(p.begin(), p.end(), directory.begin() + 2);
        // The entry's last two bytes give its number of blocks, low byte first; a single block is
        // declared here.
        directory[1 + 61] = 1;
        writeBytes(medium / "t_alvoD.000", directory);
        // One block: the length 4 in two bytes, then its four bytes of content. It fits the
        // directory, so the path is the only thing left to refuse.
        writeBytes(medium / "t_alvoD.dat", {4, 0, 'e', 'v', 'i', 'l'});
        s.typeDrive("C");
        const RunResult r = s.run();
        ASSERT_FALSE(r.shown.empty()) << path;
        EXPECT_EQ(r.shown[0].text, "Probleme bei der Installation;Fehler :4/0 Bitte wenden Sie sich an KORVAN") << path;
        // The climbing paths aim above the drive's folder, so the scenario's own root is checked
        // as well as drive C.
        EXPECT_FALSE(fs::exists(s.root() / "BOESE.TXT"));
        EXPECT_FALSE(fs::exists(c / "BOESE.TXT"));
    }
}

TEST(UnpackErrors, MissingDataFile)
{
    Scenario s;
    s.addDrive('C');
    const fs::path medium = s.useDemoMedium('D');
    // Only the data file is removed and the directory stays; the error is the same as on a drive
    // without any package.
    fs::remove(medium / "t_alvoD.dat");
    s.typeDrive("C");
    const RunResult r = s.run();
    ASSERT_EQ(windows(r), (std::vector<std::string>{"messagebox", "messagebox", "Tendebildfrm"}));
    EXPECT_EQ(r.shown[0].text, "Probleme bei der Installation;Fehler :1/2 Bitte wenden Sie sich an KORVAN");
}

TEST(ClosingScreen, ScratchFilesAreDeleted)
{
    Scenario s;
    const fs::path c = s.addDrive('C');
    s.useDemoMedium('D');
    writeBytes(c / "VOVOVAV/KASSE/stamm.dat", masterRecord("4.3"));
    // The names probe the edges of the scratch pattern: bbb3, bbb100 and ddd must go, while bbb03
    // with its leading zero and bbb101 beyond 100 must stay.
    for (const char* name : {"bbb3", "bbb100", "bbb03", "bbb101", "ddd"})
        writeBytes(c / "VOVOVAV" / name, bytesOf("scratch"));
    s.typeDrive("C");
    const RunResult r = s.run();
    EXPECT_EQ(r.end, "exitProcess");
    EXPECT_FALSE(fs::exists(c / "VOVOVAV/bbb3"));
    EXPECT_FALSE(fs::exists(c / "VOVOVAV/bbb100"));
    EXPECT_FALSE(fs::exists(c / "VOVOVAV/ddd"));
    EXPECT_TRUE(fs::exists(c / "VOVOVAV/bbb03"));
    EXPECT_TRUE(fs::exists(c / "VOVOVAV/bbb101"));
}

TEST(ClosingScreen, RunStoppedBeforeTheCatalogueShowsAnEmptyFarewell)
{
    Scenario s;
    s.addDrive('C');
    const fs::path d = s.addDrive('D');
    writeBytes(d / "VOVOVAV/ddd", bytesOf("scratch"));
    writeBytes(d / "VOVOVAV/bbb7", bytesOf("scratch"));
    s.startIn(d);
    // Drive A does not exist here, so the run is refused before the catalogue is installed, and
    // the closing screen has no farewell text to show.
    s.typeDrive("A");
    const RunResult r = s.run();
    // Calling back() on an empty list would be undefined, so the list is checked first.
    ASSERT_FALSE(r.shown.empty());
    EXPECT_EQ(r.shown.back().window, "Tendebildfrm");
    EXPECT_EQ(r.shown.back().text, "");
    EXPECT_EQ(r.shown.back().caption, SetupCaption);
    // No shared services yet: the scratch file is looked for on the current drive.
    EXPECT_FALSE(fs::exists(d / "VOVOVAV/ddd"));
    EXPECT_FALSE(fs::exists(d / "VOVOVAV/bbb7"));
}

}  // namespace
}  // namespace talvo::test
