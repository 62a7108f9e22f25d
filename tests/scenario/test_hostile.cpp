// Hostile media and drive contents: one table of cases, each a whole installation run in a child
// process from a copy of the demo medium. A row prepares the medium or drive C and says how the
// run must end: the restore refused, the run refused ("Installation abgebrochen"), or the run
// completed with the user's data kept. Every row asserts no success over bad data, not a byte of
// the files that were there lost (a copy kept in ALTnnn counts as kept) and an end by itself
// within the harness limit; a refused restore moves nothing in the data folder.
//
// Then twenty restores on one drive, each killed while it moves files into place: afterwards a
// run completes and ALT holds exactly the user's own data.
#include "formats/backupformat.h"
#include "formats/masterrecord.h"
#include "formats/packageformat.h"
#include "platform/cp1252.h"
#include "tests/support/scenario.h"
#include "tests/support/tempdrives.h"

#include <QDialog>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <ostream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace talvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Snapshot = std::map<std::string, Bytes>;  // path below a root ('/', UTF-8) -> bytes; folders end in '/'

const std::string Success = "Die Installation von TALVO wurde erfolgreich abgeschlossen.";
const std::string Aborted = "Installation abgebrochen";
const std::string RestoreFailed = "Die Datensicherung konnte nicht eingelesen werden.";
const std::string RestoreCancelled = "Das Einlesen der Datensicherung wurde abgebrochen.";
constexpr int HarnessLimitSeconds = 60;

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
        // The installer's own: a leftover temporary file, a list of moved files left behind.
        if (upper(path).ends_with(".NEU~") || upper(path) == "VOVOVAV/KASSE/EINGELES.LST")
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

// A master record of the given version with a recognisable pattern (moved by `seed`) in the
// other bytes.
Bytes masterRecord(const std::string& version, std::uint8_t seed = 0)
{
    Bytes record(MasterRecordSize);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>((i + seed) % 251 + 1);
    record[MasterField::SignalTones] = 0;
    record[MasterField::DataVersion] = static_cast<std::uint8_t>(version.size());
    std::copy(version.begin(), version.end(), record.begin() + MasterField::DataVersion + 1);
    return record;
}

const Bytes UsersBookings = {'m', 'e', 'i', 'n', 'e', ' ', 'B', 'u', 'c', 'h', 'u', 'n', 'g', 'e', 'n'};
const Bytes UsersLetter(3014, 'L');

// The cash records of an installation in use: not what any package carries.
Bytes usersCashRecords()
{
    Bytes bytes(1134);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// A stored path and the one of the same length it becomes.
struct Renamed {
    std::string from;
    std::string to;
};
template <typename Record> void rename(Record& record, const Renamed& renamed)
{
    if (renamed.from.empty())
        return;
    ASSERT_EQ(renamed.from.size(), renamed.to.size());
    const auto at = std::search(record.begin(), record.end(), renamed.from.begin(), renamed.from.end());
    ASSERT_NE(at, record.end()) << renamed.from;
    std::copy(renamed.to.begin(), renamed.to.end(), at);
}

// A name the builders take, of the same length as `name`.
std::string takenName(std::string name)
{
    name.front() = 'Q';
    if (name.back() == '.' || name.back() == ' ')
        name.back() = 'Q';
    return name;
}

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
    // `renamed` changes a stored path after the build, to one the builder would refuse.
    void putNewerSet(const std::vector<BackupSource>& sources, const Renamed& renamed = {}) const
    {
        BackupSetFiles set = buildBackupSet(sources);
        ASSERT_TRUE(set.ok()) << set.error;
        rename(set.directory, renamed);
        writeBytes(setFile(1, BackupDirectoryExtension), {set.directory.begin(), set.directory.end()});
        writeBytes(setFile(1, BackupVolumeExtension), set.volume);
        makeNewest(setFile(1, BackupDirectoryExtension));
        makeNewest(setFile(1, BackupVolumeExtension));
    }
    static void makeNewest(const fs::path& file)
    {
        fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(24));
    }
    // Puts a FIFO where the file was (or would be).
    static void makeFifo(const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
    }
    void putUsersBookings() const { writeBytes(dataFolder() / "KASSEDAT.DAT", UsersBookings); }
    // A letter of the user's elsewhere on drive C.
    fs::path putUsersLetter() const
    {
        writeBytes(c / "briefe/brief.txt", UsersLetter);
        return c / "briefe/brief.txt";
    }
    // The list of moved files a restore left behind.
    void putMovedList(const std::string& lines) const
    {
        const std::string text = "ALT001\r\n" + lines + ".\r\n";
        writeBytes(dataFolder() / "EINGELES.LST", Bytes(text.begin(), text.end()));
    }
    // An installation of data version 4.3 in use, with the user's own cash records.
    void putExistingInstallation() const
    {
        writeBytes(dataFolder() / "stamm.dat", masterRecord("4.3", 1));
        writeBytes(dataFolder() / "KASSEDAT.DAT", usersCashRecords());
    }
    // The medium's package: the demo catalogue (or one of the row's own) and further entries.
    void putPackage(const std::vector<std::pair<std::string, Bytes>>& extra, const Bytes* catalogue = nullptr,
                    const Renamed& renamed = {}) const
    {
        std::vector<PackageSource> sources;
        const Bytes demoCatalogue = catalogue != nullptr ? Bytes() : readBytes(TALVO_DEMO_CATALOGUE);
        sources.push_back({"\\VOVOVAV\\TDB\\text.txt", catalogue != nullptr ? *catalogue : demoCatalogue});
        for (const auto& [path, bytes] : extra)
            sources.push_back({path, bytes});
        PackageFiles files = buildPackage(sources);
        ASSERT_TRUE(files.ok()) << files.error;
        rename(files.directory, renamed);
        writeBytes(medium / "t_alvoD.000", {files.directory.begin(), files.directory.end()});
        writeBytes(medium / "t_alvoD.dat", files.data);
    }
};

// A set's sources only point at their bytes: the bytes of a row's set live here, for as long as
// the test runs.
const Bytes& kept(Bytes bytes)
{
    static std::deque<Bytes> store;
    return store.emplace_back(std::move(bytes));
}

// The files of a small set that a restore would take, with the given master record.
std::vector<BackupSource> setWithMaster(const Bytes& master)
{
    static const Bytes cash(81 * 3, 7);
    return {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, kept(master)}, {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 1, cash}};
}

enum class Outcome {
    RestoreRefused,  // the restore is refused and the data folder stays exactly as it was
    RunRefused,  // the run ends with "Installation abgebrochen"
    Succeeds,  // the run completes; whatever of the user's it replaced is kept in ALTnnn
};

struct HostileCase {
    std::string name;  // the test's name: letters, digits and '_'
    std::function<void(const Place&)> prepare;  // makes the medium or drive C hostile
    Outcome outcome;
    std::vector<std::string> told = {};  // parts of texts the user must have been shown
    std::string shows = {};  // a whole text the user must have been shown (empty: none asked for)
    std::function<void(const Place&)> check = {};  // further checks of drive C after the run
    std::string logged = {};  // a part of what the run must write to standard error, for support
    std::string changedByAnother = {};  // a file below C ('/', as spelled) another process rewrites
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

class Hostile : public ::testing::TestWithParam<HostileCase> { };

TEST_P(Hostile, NoFalseSuccessNoLossNoHang)
{
    const HostileCase& row = GetParam();
    const bool succeeds = row.outcome == Outcome::Succeeds;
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

    if (row.outcome == Outcome::RestoreRefused) {
        EXPECT_TRUE(r.end == "exitProcess" || r.end == "halt") << "the run ended by " << r.end;
    } else {
        EXPECT_EQ(r.end, "exitProcess") << r.log;
    }
    EXPECT_EQ(r.showedText(Success), succeeds);
    if (!succeeds) {
        for (const Shown& shown : r.shown)
            EXPECT_FALSE(shown.window == "Tinfofrm" && shown.caption.ends_with("(32)")) << "success claimed";
    }
    if (row.outcome != Outcome::RestoreRefused) {
        EXPECT_EQ(r.showedText(Aborted), !succeeds);
    }
    Snapshot kept = before;
    kept.erase(row.changedByAnother);
    EXPECT_EQ(bytesLost(kept, snapshot(place.c)), 0u);
    if (row.outcome == Outcome::RestoreRefused) {
        EXPECT_EQ(snapshot(place.dataFolder()), dataBefore) << "a refused restore moves nothing and makes no folder";
    }
    for (const std::string& part : row.told)
        EXPECT_TRUE(showedTextContaining(r, part)) << "not told: " << part;
    if (!row.shows.empty()) {
        EXPECT_TRUE(r.showedText(row.shows)) << "texts shown:\n" << ::testing::PrintToString(r.texts());
    }
    if (row.check)
        row.check(place);
    EXPECT_NE(r.log.find(row.logged), std::string::npos) << r.log;
}

const std::string DamagedCatalogue =
    "Probleme bei der Installation;Fehler :4/0\\VOVOVAV\\TDB\\text.txt Bitte wenden Sie sich an KORVAN";

std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases = {
        // An update that replaces the user's data keeps it in ALTnnn; an unchanged file needs no copy.
        {"UpdateReplacesTheBookings",
         [](const Place& p) {
             p.putExistingInstallation();
             p.putPackage({{"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", Bytes(81, 0)}});
         },
         Outcome::Succeeds,
         {},
         "",
         [](const Place& p) {
             EXPECT_EQ(readBytes(p.dataFolder() / "KASSEDAT.DAT"), Bytes(81, 0));
             EXPECT_EQ(readBytes(p.dataFolder() / "ALT001/KASSEDAT.DAT"), usersCashRecords());
         }},
        {"UpdateReplacesTheMasterFile",
         [](const Place& p) {
             p.putExistingInstallation();
             p.putPackage({{"\\VOVOVAV\\KASSE\\STAMM.DAT", masterRecord("4.3", 9)}});
         },
         Outcome::Succeeds,
         {},
         "",
         [](const Place& p) {
             EXPECT_EQ(readBytes(p.dataFolder() / "ALT001/stamm.dat"), masterRecord("4.3", 1));
             EXPECT_EQ(readBytes(p.dataFolder() / "stamm.dat"), masterRecord("4.3", 9));
         }},
        {"UpdateWithTheSameBytesKeepsNoCopy",
         [](const Place& p) {
             p.putExistingInstallation();
             p.putPackage({{"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", usersCashRecords()}});
         },
         Outcome::Succeeds,
         {},
         "",
         [](const Place& p) { EXPECT_FALSE(fs::exists(p.dataFolder() / "ALT001")); }},

        // A set is judged whole before anything moves.
        {"SetWithoutAMasterRecord",
         [](const Place& p) {
             p.putNewerSet({{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, {}}});
         },
         Outcome::RestoreRefused,
         {RestoreFailed},
         "",
         {},
         "(9409) Ursache: Datei STAMM.DAT der Datensicherung: sie enthält keinen Satz. Die Datensicherung KAS00001 "
         "ist beschädigt oder gehört nicht zu diesem Programm. Bitte "
         "wählen Sie eine andere Sicherung. C:\\WSICH-TALVOD\\KAS00001.001: entry 1 (\\VOVOVAV\\KASSE\\STAMM.DAT): the "
         "master file holds no record"},
        {"SetWithTwoNamesTheDriveSeesAsOne",
         [](const Place& p) {
             auto sources = setWithMaster(masterRecord("4.3"));
             sources.push_back({"\\VOVOVAV\\KASSE\\A\x81.DAT", 81, 0, kept(Bytes(81, 1))});
             sources.push_back({"\\VOVOVAV\\KASSE\\A\x8D.DAT", 81, 0, kept(Bytes(81, 2))});
             p.putNewerSet(sources);
         },
         Outcome::RestoreRefused,
         {RestoreFailed}},
        {"SetFileNamedLikeAKeptFolderWithTheUsersBookingsInPlace",
         [](const Place& p) {
             p.putUsersBookings();
             auto sources = setWithMaster(masterRecord("4.3"));
             sources.push_back({"\\VOVOVAV\\KASSE\\ALT001", 81, 0, kept(Bytes(81, 1))});
             p.putNewerSet(sources);
         },
         Outcome::RestoreRefused,
         {RestoreFailed}},
        {"SetFileNamedLikeTheListOfMovedFiles",
         [](const Place& p) {
             auto sources = setWithMaster(masterRecord("4.3"));
             sources.push_back({"\\VOVOVAV\\KASSE\\eingeles.lst", 81, 0, kept(Bytes(81, 1))});
             p.putNewerSet(sources);
         },
         Outcome::RestoreRefused,
         {RestoreFailed}},

        // Files that are not files: the package and the handbooks on the medium, a set on the
        // medium or on drive C, the master file.
        {"FifoAsThePackageDataFile",
         [](const Place& p) {
             p.putExistingInstallation();
             Place::makeFifo(p.medium / "t_alvoD.dat");
         },
         Outcome::RunRefused,
         {},
         "Probleme bei der Installation;Fehler :1/5 Bitte wenden Sie sich an KORVAN"},
        {"FifoAsThePackageDirectory",
         [](const Place& p) {
             p.putExistingInstallation();
             Place::makeFifo(p.medium / "t_alvoD.000");
         },
         Outcome::RunRefused,
         {},
         "Probleme bei der Installation;Fehler :2/5 Bitte wenden Sie sich an KORVAN"},
        // A handbook that cannot be copied is told, and the run still ends well: the program and
        // the data are in place.
        {"FifoAsAHandbook",
         [](const Place& p) {
             p.putExistingInstallation();
             Place::makeFifo(p.medium / "TALVO-Handbuch.pdf");
         },
         Outcome::Succeeds,
         {},
         "Das Handbuch TALVO-Handbuch.pdf konnte nicht kopiert werden: der Zugriff wird verweigert oder sie ist keine "
         "gewöhnliche Datei (Fehler 5)."},
        // An initial set that cannot be copied is told, and the restore takes a set that is there.
        {"FifoAsTheInitialSet",
         [](const Place& p) {
             p.putNewerSet(setWithMaster(masterRecord("4.3", 5)));
             Place::makeFifo(p.medium / "KAS00000.001");
         },
         Outcome::Succeeds,
         {},
         "Die Datensicherung KAS00000.001 (nach C:\\WSICH-TALVOD) konnte nicht kopiert werden: der Zugriff wird "
         "verweigert oder sie ist keine gewöhnliche Datei (Fehler 5).",
         [](const Place& p) {
             EXPECT_EQ(readBytes(p.dataFolder() / "STAMM.DAT"), masterRecord("4.3", 5));
             EXPECT_FALSE(fs::exists(p.setFile(0, BackupVolumeExtension)));
         }},
        {"FifoAsTheSetVolume",
         [](const Place& p) {
             p.putNewerSet(setWithMaster(masterRecord("4.3")));
             Place::makeFifo(p.setFile(1, BackupVolumeExtension));
             Place::makeNewest(p.setFile(1, BackupVolumeExtension));
         },
         Outcome::RestoreRefused,
         {"KAS00001.001 der Datensicherung ist keine gewöhnliche, lesbare Datei (Ein-/Ausgabefehler 5)",
          RestoreCancelled},
         "",
         {},
         "(9408) Ursache: Die Datei C:\\WSICH-TALVOD\\KAS00001.001 der Datensicherung kann nicht gelesen werden "
         "(Ein-/Ausgabefehler 5)"},
        {"FifoAsTheSetDirectory",
         [](const Place& p) {
             p.putNewerSet(setWithMaster(masterRecord("4.3")));
             Place::makeFifo(p.setFile(1, BackupDirectoryExtension));
             Place::makeNewest(p.setFile(1, BackupDirectoryExtension));
         },
         Outcome::RestoreRefused,
         {"KAS00001.W01 der Datensicherung ist keine gewöhnliche, lesbare Datei (Ein-/Ausgabefehler 5)",
          RestoreCancelled},
         "",
         {},
         "(9408) Ursache: Die Datei C:\\WSICH-TALVOD\\KAS00001.W01 der Datensicherung kann nicht gelesen werden "
         "(Ein-/Ausgabefehler 5)"},
        {"FifoAtTheMasterFile",
         [](const Place& p) {
             writeBytes(p.dataFolder() / "KASSEDAT.DAT", usersCashRecords());
             Place::makeFifo(p.dataFolder() / "STAMM.DAT");
         },
         Outcome::RunRefused,
         {},
         "Die Stammdatei \\VOVOVAV\\KASSE\\stamm.dat kann nicht geöffnet werden: der Zugriff wird verweigert (Fehler "
         "5). Die vorhandenen Daten bleiben unverändert.",
         [](const Place& p) { EXPECT_TRUE(fs::is_fifo(p.dataFolder() / "STAMM.DAT")); }},

        // A package whose catalogue does not load leaves the installed one whole.
        {"BrokenCatalogueInAnUpdate",
         [](const Place& p) {
             p.putExistingInstallation();
             writeBytes(p.c / "VOVOVAV/TDB/text.txt", readBytes(TALVO_DEMO_CATALOGUE));
             auto broken = readBytes(TALVO_DEMO_CATALOGUE);
             broken.resize(broken.size() / 2 + 7);
             p.putPackage({}, &broken);
         },
         Outcome::RunRefused,
         {},
         DamagedCatalogue,
         [](const Place& p) {
             EXPECT_EQ(readBytes(p.c / "VOVOVAV/TDB/text.txt"), readBytes(TALVO_DEMO_CATALOGUE));
             EXPECT_FALSE(fs::exists(p.c / "VOVOVAV/TDB/text.txt.neu~"));
         }},

        // A full disk is told with its cause.
        {"FullDiskDuringTheHandbookCopies",
         [](const Place& p) {
             p.putExistingInstallation();
             // Room for the package and the services' start, not for this handbook.
             writeBytes(p.medium / "Struktur des Kontenrahmens.pdf", Bytes(8'300'000, '%'));
             p.s.setFreeBytes('C', 8'200'000);
         },
         Outcome::Succeeds,
         {},
         "Das Handbuch Struktur des Kontenrahmens.pdf konnte nicht kopiert werden: auf dem Laufwerk ist nicht "
         "genügend Speicherplatz frei.",
         [](const Place& p) { EXPECT_FALSE(fs::exists(p.c / "VOVOVAV/Struktur des Kontenrahmens.pdf")); }},
        {"FullDiskDuringTheInitialSetCopy",
         [](const Place& p) {
             // A fresh installation: the set's volume does not fit; the restore takes the set there.
             p.putNewerSet(setWithMaster(masterRecord("4.3", 5)));
             writeBytes(p.medium / "KAS00000.001", Bytes(8'300'000, 0));
             p.s.setFreeBytes('C', 8'200'000);
         },
         Outcome::Succeeds,
         {},
         "Die Datensicherung KAS00000.001 (nach C:\\WSICH-TALVOD) konnte nicht kopiert werden: auf dem Laufwerk ist "
         "nicht genügend Speicherplatz frei.",
         [](const Place& p) {
             EXPECT_FALSE(fs::exists(p.c / "WSICH-TALVOD/KAS00000.001"));
             EXPECT_EQ(readBytes(p.dataFolder() / "STAMM.DAT"), masterRecord("4.3", 5));
         }},
        {"SetTooLargeForTheDrive",
         [](const Place& p) {
             // 110,000 empty bookings: a small volume, 8.9 MB of data; the drive has 8.2 MB free,
             // enough for the installation itself.
             p.putNewerSet({{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, masterRecord("4.3")},
                            {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, Bytes(81 * 110000, 0)}});
             p.s.setFreeBytes('C', 8200000);
         },
         Outcome::RestoreRefused,
         {"weniger als 9 MB frei", RestoreFailed},
         "",
         {},
         "(9409) Ursache: Für die Daten ist auf dem Laufwerk zu wenig Platz frei."},

        // No room left for a kept folder is told, naming the folder to tidy.
        {"EveryKeptFolderTakenWithTheUsersBookingsInPlace",
         [](const Place& p) {
             p.putUsersBookings();
             for (int n = 1; n <= 999; ++n) {
                 std::string digits = std::to_string(n);
                 digits.insert(0, 3 - digits.size(), '0');
                 fs::create_directory(p.dataFolder() / ("ALT" + digits));
             }
         },
         Outcome::RestoreRefused,
         {"C:\\VOVOVAV\\KASSE gibt es schon die Ordner ALT001 bis ALT999", RestoreFailed}},

        // The list of moved files is obeyed only as far as it proves a file the restore's own.
        {"ListLeftBehindOverTheUsersChangedBooks",
         [](const Place& p) {
             // A restore long done left its list; the user booked since, and STAMM.DAT is gone.
             writeBytes(p.dataFolder() / "KASSEDAT.DAT", usersCashRecords());
             writeBytes(p.dataFolder() / "PP.DAT", Bytes(1198 * 2, 9));
             p.putMovedList(movedListLine('-', "KASSEDAT.DAT", Bytes(81, 0))
                            + movedListLine('-', "PP.DAT", Bytes(1198, 1))
                            + movedListLine('-', "STAMM.DAT", masterRecord("4.3")));
         },
         Outcome::Succeeds,
         {},
         "",
         [](const Place& p) {
             EXPECT_EQ(readBytes(p.dataFolder() / "ALT001/KASSEDAT.DAT"), usersCashRecords());
             EXPECT_FALSE(fs::exists(p.dataFolder() / "EINGELES.LST"));
         }},
        {"UpdateRemovesAListLeftBehind",
         [](const Place& p) {
             p.putExistingInstallation();
             p.putMovedList(movedListLine('-', "KASSEDAT.DAT", usersCashRecords()));
         },
         Outcome::Succeeds,
         {},
         "",
         [](const Place& p) {
             EXPECT_EQ(readBytes(p.dataFolder() / "KASSEDAT.DAT"), usersCashRecords());
             EXPECT_FALSE(fs::exists(p.dataFolder() / "EINGELES.LST"));
         }},

        // One name on the drive, one file.
        {"TwoDataFilesThatDifferOnlyInCase",
         [](const Place& p) {
             writeBytes(p.dataFolder() / "KASSEDAT.DAT", usersCashRecords());
             writeBytes(p.dataFolder() / "Kassedat.dat", Bytes(2430, 4));
         },
         Outcome::RestoreRefused,
         {"gibt es die Dateien ", "KASSEDAT.DAT", "Kassedat.dat", RestoreFailed}},
        {"TwoPackageEntriesTheDriveSeesAsOne",
         [](const Place& p) {
             p.putExistingInstallation();
             p.putPackage({{"\\VOVOVAV\\A\x81.TXT", Bytes(3, 1)}, {"\\VOVOVAV\\A\x8D.TXT", Bytes(3, 2)}});
         },
         Outcome::RunRefused,
         {"Probleme bei der Installation;Fehler :4/0"}},

        // No write through a link, nothing outside the program folder, nothing into a kept folder.
        {"LeftoverTemporaryIsASymbolicLinkToALetter",
         [](const Place& p) {
             p.putExistingInstallation();
             fs::create_directories(p.c / "VOVOVAV");
             fs::create_symlink(p.putUsersLetter(), p.c / "VOVOVAV/LIESMICH.TXT.neu~");
         },
         Outcome::Succeeds,
         {},
         "",
         [](const Place& p) { EXPECT_EQ(readBytes(p.c / "briefe/brief.txt"), UsersLetter); }},
        {"LeftoverTemporaryIsAHardLinkToALetter",
         [](const Place& p) {
             p.putExistingInstallation();
             fs::create_directories(p.c / "VOVOVAV");
             fs::create_hard_link(p.putUsersLetter(), p.c / "VOVOVAV/LIESMICH.TXT.neu~");
         },
         Outcome::Succeeds,
         {},
         "",
         [](const Place& p) { EXPECT_EQ(readBytes(p.c / "briefe/brief.txt"), UsersLetter); }},
        {"LeftoverTemporaryIsAFolder",
         [](const Place& p) {
             p.putExistingInstallation();
             fs::create_directories(p.c / "VOVOVAV/LIESMICH.TXT.neu~");
         },
         Outcome::RunRefused,
         {},
         "Im Ordner C:\\VOVOVAV gibt es einen Ordner LIESMICH.TXT.neu~, wo das Setup eine Datei anlegen muss. Bitte "
         "verschieben oder löschen Sie diesen Ordner und starten Sie das Setup erneut. Die Daten bleiben unverändert."},
        {"StagingNameIsAFolder",
         [](const Place& p) { fs::create_directories(p.dataFolder() / "STAMM.DAT.neu~"); },
         Outcome::RestoreRefused,
         {"Im Ordner C:\\VOVOVAV\\KASSE gibt es einen Ordner STAMM.DAT.neu~, wo das Setup eine Datei anlegen muss.",
          RestoreFailed}},
        {"CounterFileIsAFifo",
         [](const Place& p) { Place::makeFifo(p.c / "VOVOVAV/ss.dat"); },
         Outcome::Succeeds,
         {},
         "",
         [](const Place& p) { EXPECT_TRUE(fs::is_regular_file(p.c / "VOVOVAV/ss.dat")); }},
        {"CounterFileIsAFolder",
         [](const Place& p) { fs::create_directories(p.c / "VOVOVAV/ss.dat"); },
         Outcome::RunRefused,
         {"Die Zählerdatei \\VOVOVAV\\ss.dat kann nicht angelegt werden (Ein-/Ausgabefehler 5).", RestoreFailed}},
    };
    // Another process rewrites the set, in the same layout, once the restore has begun to stage
    // it: what was judged is not what would be written, so nothing moves.
    cases.push_back({"SetRewrittenWhileTheRestoreStagesIt",
                     [](const Place& p) {
                         const auto setOf = [](std::uint8_t fill) {
                             return std::vector<BackupSource>{
                                 {"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, kept(masterRecord("4.3"))},
                                 {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, kept(Bytes(81 * 3000, fill))}};
                         };
                         writeBytes(p.dataFolder() / "KASSEDAT.DAT", usersCashRecords());
                         p.putNewerSet(setOf(1));
                         const BackupSetFiles other = buildBackupSet(setOf(2));
                         ASSERT_TRUE(other.ok());
                         const fs::path volume = p.setFile(1, BackupVolumeExtension);
                         const fs::path staging = p.dataFolder() / "KASSEDAT.DAT.neu~";
                         // Watched on every pass of the event loop: the restore passes through it
                         // while it stages, after the set was judged.
                         p.s.then(expectWindow("Tdatensicherfrm", [volume, staging, bytes = other.volume](QDialog& d) {
                             auto* watch = new QTimer(&d);
                             QObject::connect(watch, &QTimer::timeout, [watch, volume, staging, bytes] {
                                 if (!fs::exists(staging))
                                     return;
                                 writeBytes(volume, bytes);
                                 watch->stop();
                             });
                             watch->start(0);
                             return true;
                         }));
                     },
                     Outcome::RestoreRefused,
                     {RestoreFailed},
                     "",
                     {},
                     "(9409) Ursache: Die Datensicherung KAS00001 wurde verändert, während sie gelesen wurde.",
                     "WSICH-TALVOD/KAS00001.001"});
    // Package entries outside the program folder or in a kept folder make the package damaged.
    for (const std::string path :
         {"\\briefe\\brief.txt", "briefe\\brief.txt", "\\VOVOVAV\\KASSE\\ALT001\\KASSEDAT.DAT"}) {
        std::string name = "PackageEntry"
            + std::string(path.starts_with("\\VOVOVAV") ? "InAKeptFolder" : "OutsideTheProgramFolder")
            + (path.starts_with("\\") ? "" : "WithoutTheFirstBackslash");
        cases.push_back({name,
                         [path](const Place& p) {
                             p.putExistingInstallation();
                             p.putUsersLetter();
                             writeBytes(p.dataFolder() / "ALT001/KASSEDAT.DAT", UsersBookings);
                             p.putPackage({{path, Bytes(10, 1)}});
                         },
                         Outcome::RunRefused,
                         {},
                         "Probleme bei der Installation;Fehler :4/0" + path + " Bitte wenden Sie sich an KORVAN",
                         [](const Place& p) {
                             EXPECT_EQ(readBytes(p.c / "briefe/brief.txt"), UsersLetter);
                             EXPECT_EQ(readBytes(p.dataFolder() / "ALT001/KASSEDAT.DAT"), UsersBookings);
                         }});
    }
    // A refused update leaves every old program file as it was and says why.
    const Bytes oldReadme = {'a', 'l', 't'};
    const auto oldProgram = [oldReadme](const Place& p) {
        p.putExistingInstallation();
        writeBytes(p.c / "VOVOVAV/LIESMICH.TXT", oldReadme);
    };
    const auto oldProgramKept = [oldReadme](const Place& p) {
        EXPECT_EQ(readBytes(p.c / "VOVOVAV/LIESMICH.TXT"), oldReadme);
    };
    cases.push_back(
        {"UpdateWithAFileWhereTheUserHasAFolder",
         [oldProgram](const Place& p) {
             oldProgram(p);
             fs::create_directories(p.dataFolder() / "BELEGE");
             p.putPackage({{"\\VOVOVAV\\LIESMICH.TXT", Bytes(5, 'n')}, {"\\VOVOVAV\\KASSE\\BELEGE", Bytes(5, 'n')}});
         },
         Outcome::RunRefused,
         {},
         "Probleme bei der Installation;Fehler :6/5\\VOVOVAV\\KASSE\\BELEGE Bitte wenden Sie sich an KORVAN",
         oldProgramKept});
    cases.push_back({"UpdateWhileAnotherProgramReadsTheMasterFile",
                     [oldProgram](const Place& p) {
                         oldProgram(p);
                         writeBytes(p.dataFolder() / "stamm.dat", masterRecord("4.2", 1));
                         p.s.holdFile(p.dataFolder() / "stamm.dat");
                     },
                     Outcome::RunRefused,
                     {},
                     "Die Stammdatei \\VOVOVAV\\KASSE\\stamm.dat kann nicht geöffnet werden: sie wird von einem "
                     "anderen Programm benutzt (Fehler 32). Die vorhandenen Daten bleiben unverändert.",
                     oldProgramKept});
    // Names the Windows program could never open make the medium damaged.
    for (const std::string name : {"CON", "NUL.TXT", "Aux", "COM1", "STAMM.DAT.", "KASSEDAT.DAT "}) {
        std::string rowName = "SetFileNamed" + name;
        std::replace(rowName.begin(), rowName.end(), '.', 'D');
        std::replace(rowName.begin(), rowName.end(), ' ', 'B');
        cases.push_back({rowName,
                         [name](const Place& p) {
                             auto sources = setWithMaster(masterRecord("4.3"));
                             const std::string path = "\\VOVOVAV\\KASSE\\" + takenName(name);
                             sources.push_back({path, 81, 0, kept(Bytes(81, 1))});
                             p.putNewerSet(sources, {path, "\\VOVOVAV\\KASSE\\" + name});
                         },
                         Outcome::RestoreRefused,
                         {RestoreFailed}});
    }
    cases.push_back(
        {"PackageEntryNamedLikeADevice",
         [](const Place& p) {
             p.putExistingInstallation();
             p.putPackage({{"\\VOVOVAV\\QUL.TXT", Bytes(3, 1)}}, nullptr, {"\\VOVOVAV\\QUL.TXT", "\\VOVOVAV\\NUL.TXT"});
         },
         Outcome::RunRefused,
         {},
         "Probleme bei der Installation;Fehler :4/0 Bitte wenden Sie sich an KORVAN",
         [](const Place& p) { EXPECT_FALSE(fs::exists(p.c / "VOVOVAV/NUL.TXT")); },
         "is a device name of Windows"});
    // A set with a master record this installation does not take over (4.0 to 4.3) is refused
    // before it is in place, where it would make every later run fail.
    for (std::string version : {"3.9", "4.10", "5.0", "10.0", ""}) {
        std::string name = version.empty() ? "SetWithoutADataVersion" : "SetOfDataVersion" + version;
        std::replace(name.begin(), name.end(), '.', '_');
        cases.push_back({name,
                         [version](const Place& p) { p.putNewerSet(setWithMaster(masterRecord(version))); },
                         Outcome::RestoreRefused,
                         {RestoreFailed}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Media, Hostile, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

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

// ---- A kill at every step of the move phase, then a restore over changed files -------------

// True when drive C holds `bytes` as a file in place or kept in a folder ALTnnn.
bool heldSomewhere(const fs::path& c, const Bytes& bytes)
{
    for (const auto& [path, held] : snapshot(c / "VOVOVAV/KASSE"))
        if (held == bytes && (path.find('/') == std::string::npos || upper(path).starts_with("ALT")))
            return true;
    return false;
}

TEST(InterruptedRestores, AKillAtEveryMoveThenARestoreOverChangedFilesLosesNoByte)
{
    const Bytes pp(1198 * 2, 9);
    const auto putUsersFiles = [&](const fs::path& c) {
        writeBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT", UsersBookings);
        writeBytes(c / "VOVOVAV/KASSE/PP.DAT", pp);
    };
    // The restore's renames come last in a run: the user's two files kept, then five moved in.
    constexpr int RestoreRenames = 7;
    std::int64_t renames = 0;
    {
        Scenario clean;
        clean.useFastClock();
        putUsersFiles(clean.addDrive('C'));
        clean.useDemoMedium('D');
        clean.typeDrive("C");
        const RunResult r = clean.run(HarnessLimitSeconds);
        ASSERT_TRUE(r.showedText(Success));
        renames = r.renames;
    }
    for (int step = 1; step <= RestoreRenames; ++step) {
        const std::string fault = "kill-rename:" + std::to_string(renames - RestoreRenames + step);
        SCOPED_TRACE(fault);
        Scenario s;
        s.useFastClock();
        const fs::path c = s.addDrive('C');
        s.useDemoMedium('D');
        putUsersFiles(c);
        s.setFault(fault);
        s.typeDrive("C");
        ASSERT_EQ(s.run(HarnessLimitSeconds).end, "signal");
        // The user books into what is in place now: the restore's copy, or their own file, whose
        // old bytes the new ones then supersede.
        Bytes changed = readBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT");
        std::vector<const Bytes*> users = {&pp, &changed};
        if (changed != UsersBookings)
            users.push_back(&UsersBookings);
        changed.insert(changed.end(), {'n', 'e', 'u'});
        writeBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT", changed);
        s.setFault({});
        s.typeDrive("C");
        EXPECT_TRUE(s.run(HarnessLimitSeconds).showedText(Success));
        for (const Bytes* bytes : users)
            EXPECT_TRUE(heldSomewhere(c, *bytes)) << "lost " << bytes->size() << " bytes of the user's";
        EXPECT_FALSE(fs::exists(c / "VOVOVAV/KASSE/EINGELES.LST"));
    }
}

// ---- Limits of the process ---------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// With few files left to open, the installer ends at once with a German message, touching
// nothing; with enough, a whole update of the user's installation completes.
TEST(ProcessLimits, FewOpenFilesEndTheRunCleanly)
{
    struct Step {
        int more;
        bool completes;
    } steps[] = {{1, false}, {4, false}, {16, false}, {64, false}, {127, false}, {128, true}, {256, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.more);
        // The sanitizer tests whether memory is readable (its type checks, its reports) by writing
        // it into a pipe: with a single descriptor left, every such test fails and reports an error
        // that is the sanitizer's own.
        if (UnderAddressSanitizer && step.more < 2)
            continue;
        Scenario s;
        s.useFastClock();
        const fs::path c = s.addDrive('C');
        s.useDemoMedium('D');
        writeBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT", usersCashRecords());
        const Snapshot before = snapshot(c);
        s.limitOpenFiles(step.more);
        s.typeDrive("C");
        const RunResult r = s.run(HarnessLimitSeconds);
        EXPECT_EQ(r.showedText(Success), step.completes) << r.log;
        if (!step.completes) {
            ASSERT_EQ(r.shown.size(), 1u) << ::testing::PrintToString(r.texts());
            EXPECT_TRUE(r.shown[0].text.starts_with("Das Setup darf zu wenige Dateien zugleich öffnen"));
            EXPECT_EQ(snapshot(c), before);
        }
        EXPECT_EQ(bytesLost(before, snapshot(c)), 0u);
    }
}

// With little memory, the installer ends within the harness's time with the German message, and
// with enough a fresh installation (its restore included) completes; the user's files lose nothing.
TEST(ProcessLimits, LittleMemoryEndsTheRunCleanly)
{
    if (UnderAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no address-space limit can be set";
    }
    const std::string MidRun = "Das Setup hat nicht genug Arbeitsspeicher und wird beendet.";
    const std::string AtStart = "Das Setup hat nicht genug Arbeitsspeicher, um zu beginnen.";
    constexpr std::int64_t MiB = 1 << 20;
    int endedMidRun = 0;
    // Below the reserve, a little above it (an early buffer of the run fails), and plenty.
    for (const std::int64_t more : {1 * MiB, 9 * MiB, 10 * MiB, 512 * MiB}) {
        SCOPED_TRACE(more / MiB);
        Scenario s;
        s.useFastClock();
        const fs::path c = s.addDrive('C');
        s.useDemoMedium('D');
        writeBytes(c / "briefe/brief.txt", Bytes(3014, 'b'));
        const Snapshot before = snapshot(c);
        s.limitAddressSpace(more);
        s.typeDrive("C");
        const RunResult r = s.run(HarnessLimitSeconds);
        ASSERT_TRUE(r.end == "halt" || r.end == "exitProcess" || r.end == "return") << r.end << r.log;
        const bool completed = r.showedText(Success);
        if (!completed) {
            ASSERT_FALSE(r.shown.empty()) << r.log;
            const std::string& last = r.shown.back().text;
            EXPECT_TRUE(last.starts_with(MidRun) || last.starts_with(AtStart)) << last;
            endedMidRun += last.starts_with(MidRun) ? 1 : 0;
            EXPECT_EQ(r.exitCode, 1);
        }
        if (more == 512 * MiB) {
            EXPECT_TRUE(completed) << r.log;
        }
        EXPECT_EQ(bytesLost(before, snapshot(c)), 0u);
    }
    EXPECT_GT(endedMidRun, 0);
}

}  // namespace
}  // namespace talvo::test
