// The installer as a person starts it, without TALVO_DRIVES: drive C in the user's data folder,
// the medium it was started from as D, and a USB stick holding backup sets found through the
// mount table. The stick is a tmpfs, mounted in a mount namespace of the test's own, so that
// nothing of it outlives the test process, whatever happens to the test.
#include "formats/backupformat.h"
#include "global/global.h"
#include "platform/platform.h"
#include "tests/support/scenario.h"
#include "tests/support/tempdrives.h"

#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace talvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Data files of a set, each byte telling the set apart; the master record carries version 4.3.
struct SetData {
    Bytes master, cash, errors;
    explicit SetData(std::uint8_t seed) : master(MasterRecordSize), cash(81 * 3), errors(266)
    {
        for (std::size_t i = 0; i < master.size(); ++i)
            master[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251 + 1);
        master[MasterField::SignalTones] = 0;
        const std::string version = "4.3";
        master[MasterField::DataVersion] = static_cast<std::uint8_t>(version.size());
        std::copy(version.begin(), version.end(), master.begin() + MasterField::DataVersion + 1);
        for (std::size_t i = 0; i < cash.size(); ++i)
            cash[i] = static_cast<std::uint8_t>((i * 13 + seed) % 251 + 1);
        for (std::size_t i = 0; i < errors.size(); ++i)
            errors[i] = static_cast<std::uint8_t>((i + seed) % 200 + 32);
    }
};

void putSet(const fs::path& backupFolder, std::uint32_t number, const SetData& data)
{
    const BackupSource sources[] = {{"\\VOVOVAV\\KASSE\\STAMM.DAT", 2243, 0, data.master},
                                    {"\\VOVOVAV\\KASSE\\KASSEDAT.DAT", 81, 0, data.cash},
                                    {"\\VOVOVAV\\KASSE\\ERRTEXT.DAT", 266, 0, data.errors}};
    const BackupSetFiles set = buildBackupSet(sources);
    ASSERT_TRUE(set.ok()) << set.error;
    const fs::path name = backupFolder / backupSetName(number);
    writeBytes(name.string() + ".W01", {set.directory.begin(), set.directory.end()});
    writeBytes(name.string() + ".001", set.volume);
}

// Fresh, empty /media, /mnt and /run/media in a mount namespace of this process alone, and a
// tmpfs at /media/talvo/BACKUP STICK standing in for a USB stick. Unmounted at the end; the
// namespace ends with the process in any case.
class StandInStick {
public:
    StandInStick()
    {
        if (::geteuid() != 0) {
            m_skip = "mounting needs root";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_skip = std::string("no mount namespace of our own: ") + std::strerror(errno);
            return;
        }
        for (const char* folder : {"/media", "/mnt", "/run/media"}) {
            std::error_code ec;
            if (!fs::is_directory(folder, ec))
                continue;
            if (::mount("talvo-test", folder, "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
                m_skip = std::string("cannot mount a tmpfs at ") + folder + ": " + std::strerror(errno);
                return;
            }
            m_mounted.push_back(folder);
        }
        m_point = "/media/talvo/BACKUP STICK";
        fs::create_directories(m_point);
        if (::mount("talvo-stick", m_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755") != 0) {
            m_skip = std::string("cannot mount the stand-in stick: ") + std::strerror(errno);
            return;
        }
        m_mounted.push_back(m_point);
    }
    ~StandInStick()
    {
        for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }
    StandInStick(const StandInStick&) = delete;
    StandInStick& operator=(const StandInStick&) = delete;

    // Empty when the stick is there, else why it is not.
    const std::string& skipReason() const { return m_skip; }
    const fs::path& point() const { return m_point; }
    // A write-protected stick, as one with its switch set.
    bool makeReadOnly()
    {
        return ::mount(nullptr, m_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    std::string m_skip;
    fs::path m_point;
    std::vector<fs::path> m_mounted;
};

std::vector<std::string> windows(const RunResult& r)
{
    std::vector<std::string> out;
    for (const auto& s : r.shown)
        out.push_back(s.window);
    return out;
}

// No TALVO_DRIVES: the default map, with the user's folders in the scenario's own folder.
void withoutDriveMap(Scenario& s)
{
    s.useDefaultDriveMap();
    s.setEnvironment("HOME", (s.root() / "home").string());
    s.setEnvironment("XDG_DATA_HOME", (s.root() / "data").string());
}

TEST(DefaultDriveMap, AFreshInstallationGoesToTheUsersDataFolder)
{
    Scenario s;
    const fs::path medium = s.useDemoMedium('D');
    withoutDriveMap(s);
    std::ofstream(s.root() / "mountinfo") << "1 0 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
    s.setEnvironment(platform::MountInfoVariable, (s.root() / "mountinfo").string());
    s.typeDrive("C");
    const RunResult r = s.run();
    EXPECT_EQ(windows(r), (std::vector<std::string>{"Tdatensicherfrm", "Tinfofrm", "Tinfofrm", "Tendebildfrm"}))
        << r.log;
    const fs::path c = s.root() / "data/talvo/drive_c";
    EXPECT_EQ(readBytes(c / "VOVOVAV/TDB/text.txt"), readBytes(TALVO_DEMO_CATALOGUE));
    EXPECT_EQ(readBytes(c / "WSICH-TALVOD/KAS00000.001"), readBytes(medium / "KAS00000.001"));
    EXPECT_TRUE(fs::exists(c / "VOVOVAV/KASSE/STAMM.DAT"));
    EXPECT_FALSE(fs::exists(medium / "VOVOVAV"));
}

TEST(DefaultDriveMap, StartedFromASystemFolderTheInstallerSaysSo)
{
    Scenario s;
    withoutDriveMap(s);
    std::ofstream(s.root() / "mountinfo") << "1 0 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
    s.setEnvironment(platform::MountInfoVariable, (s.root() / "mountinfo").string());
    s.startIn("/");
    const RunResult r = s.run();
    ASSERT_EQ(r.shown.size(), 1u) << r.log;
    EXPECT_EQ(r.shown[0].text,
              "Das Installationsmedium liegt auf keinem Laufwerk: der Ordner, aus dem das Programm "
              "gestartet wurde, ist ein Systemordner. Bitte starten Sie es im Ordner des "
              "Installationsmediums.");
    EXPECT_EQ(r.end, "return");
    EXPECT_NE(r.log.find("no drive D"), std::string::npos) << r.log;
}

TEST(BackupStick, AFreshInstallationRestoresASetFromAUsbStickWithoutADriveMap)
{
    StandInStick stick;
    if (!stick.skipReason().empty())
        GTEST_SKIP() << stick.skipReason();

    const SetData older(3);
    const SetData newer(7);
    const fs::path backups = stick.point() / "WSICH-TALVOD";
    putSet(backups, 3, older);
    putSet(backups, 7, newer);
    const auto yesterday = fs::last_write_time(backups / "KAS00007.001") - std::chrono::hours(24);
    fs::last_write_time(backups / "KAS00003.001", yesterday);
    ASSERT_TRUE(stick.makeReadOnly()) << std::strerror(errno);
    std::map<std::string, Bytes> onStick;
    for (const auto& entry : fs::recursive_directory_iterator(stick.point()))
        onStick[entry.path().string()] = entry.is_regular_file() ? readBytes(entry.path()) : Bytes{};

    Scenario s;
    const fs::path medium = s.useDemoMedium('D');  // started from a copy of the demo medium
    fs::remove(medium / "KAS00000.W01");  // without its initial set: the stick has the data
    fs::remove(medium / "KAS00000.001");
    withoutDriveMap(s);
    ::unsetenv(platform::MountInfoVariable);  // the real mount table of the namespace
    const fs::path c = s.root() / "data/talvo/drive_c";

    s.typeDrive("C");
    s.then(expectWindow("Tdatensicherfrm", doNothing()));  // the restore window works by itself
    s.then(expectWindow("Tinfofrm", pressKey(Qt::Key_Return)));  // no set on drive C
    s.then(expectWindow("Tfragefrm", clickButton("button_ja")));  // another drive? yes
    s.then(expectWindow("Tdatensicherlwfrm", [](QDialog& dialog) {
        // The only drive with a backup folder, the stick, is filled in.
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("Edit1"));
        if (edit == nullptr || edit->text() != QStringLiteral("E"))
            return false;
        QTest::keyClick(edit, Qt::Key_Return);
        return true;
    }));
    s.then(expectWindow("Tbtabfrm", [](QDialog& dialog) {  // the newest is preselected: take the older
        auto* grid = dialog.findChild<QTableWidget*>(QStringLiteral("tab"));
        if (grid == nullptr)
            return false;
        QTest::keyClick(grid, Qt::Key_Up);
        QTest::keyClick(grid, Qt::Key_Return);
        return true;
    }));
    const RunResult r = s.run();

    EXPECT_EQ(windows(r),
              (std::vector<std::string>{"Tdatensicherfrm", "Tinfofrm", "Tfragefrm", "Tdatensicherlwfrm", "Tbtabfrm",
                                        "Tinfofrm", "Tinfofrm", "Tendebildfrm"}))
        << r.log;
    ASSERT_GE(r.shown.size(), 7u);
    EXPECT_EQ(r.shown[1].text, "Auf Laufwerk C: wurde keine Datensicherung von TALVO gefunden.");
    EXPECT_EQ(r.shown[5].text, "Die Datensicherung 3 von Laufwerk E wurde erfolgreich eingelesen.");
    EXPECT_EQ(r.shown[6].text, "Die Installation von TALVO wurde erfolgreich abgeschlossen.");
    EXPECT_EQ(r.preset, "C");
    EXPECT_EQ(r.status.back(), "Sie finden die Programme im Ordner \\VOVOVAV auf Laufwerk C");

    // The program and the chosen set's data are in the user's data folder.
    EXPECT_EQ(readBytes(c / "VOVOVAV/TDB/text.txt"), readBytes(TALVO_DEMO_CATALOGUE));
    EXPECT_EQ(readBytes(c / "VOVOVAV/KASSE/STAMM.DAT"), older.master);
    EXPECT_EQ(readBytes(c / "VOVOVAV/KASSE/KASSEDAT.DAT"), older.cash);
    EXPECT_EQ(readBytes(c / "VOVOVAV/KASSE/ERRTEXT.DAT"), older.errors);
    // The write-protected stick is as it was: not even the drive probe's file was left there.
    std::map<std::string, Bytes> after;
    for (const auto& entry : fs::recursive_directory_iterator(stick.point()))
        after[entry.path().string()] = entry.is_regular_file() ? readBytes(entry.path()) : Bytes{};
    EXPECT_EQ(after, onStick);
    // Nothing was written to the medium the program was started from.
    EXPECT_FALSE(fs::exists(medium / "VOVOVAV"));
}

}  // namespace
// Drive C write-protected, holding sets 2 and 4, the installation going to drive E: the initial
// set cannot be copied to C, which is told, and the restore chooses among the sets C holds. With
// no set in C's backup folder the restore asks for another drive, as it always does then.
TEST(WriteProtectedDriveC, TheInitialSetThatCannotBeCopiedIsToldAndTheRestoreGoesOn)
{
    const std::string notCopied = "Die Datensicherung KAS00000.W01 (nach C:\\WSICH-TALVOD) konnte nicht kopiert "
                                  "werden: das Laufwerk ist schreibgeschützt (Fehler 19).";
    for (const bool withSets : {true, false}) {
        SCOPED_TRACE(withSets ? "sets 2 and 4 on C" : "no set on C");
        Scenario s;
        const fs::path c = s.addDrive('C');
        const fs::path e = s.addDrive('E');
        s.useDemoMedium('D');
        const SetData two(2);
        const SetData four(4);
        fs::create_directories(c / "WSICH-TALVOD");
        if (withSets) {
            putSet(c / "WSICH-TALVOD", 2, two);
            putSet(c / "WSICH-TALVOD", 4, four);
            fs::last_write_time(c / "WSICH-TALVOD/KAS00002.001",
                                fs::last_write_time(c / "WSICH-TALVOD/KAS00004.001") - std::chrono::hours(24));
        }
        writeBytes(s.drivesFolder() / "C.readonly", {});
        std::map<std::string, Bytes> onC;
        for (const auto& entry : fs::recursive_directory_iterator(c))
            onC[entry.path().string()] = entry.is_regular_file() ? readBytes(entry.path()) : Bytes{};

        s.typeDrive("E");
        s.then(expectWindow("messagebox", pressKey(Qt::Key_Return)));  // the copy that failed
        s.then(expectWindow("Tdatensicherfrm", doNothing()));
        if (withSets) {
            s.then(expectWindow("Tbtabfrm", pressKey(Qt::Key_Return)));  // the newest, set 4
        } else {
            s.then(expectWindow("Tinfofrm", pressKey(Qt::Key_Escape)));  // no set on C: cancelled
        }
        const RunResult r = s.run();

        ASSERT_FALSE(r.shown.empty()) << r.log;
        EXPECT_EQ(r.shown[0].text, notCopied);
        if (withSets) {
            EXPECT_TRUE(r.showedText("Die Datensicherung 4 von Laufwerk C wurde erfolgreich eingelesen.")) << r.log;
            EXPECT_TRUE(r.showedText("Die Installation von TALVO wurde erfolgreich abgeschlossen."));
            EXPECT_EQ(readBytes(e / "VOVOVAV/KASSE/STAMM.DAT"), four.master);
            EXPECT_EQ(readBytes(e / "VOVOVAV/KASSE/KASSEDAT.DAT"), four.cash);
        } else {
            EXPECT_TRUE(r.showedText("Auf Laufwerk C: wurde keine Datensicherung von TALVO gefunden.")) << r.log;
            EXPECT_TRUE(r.showedText("Das Einlesen der Datensicherung wurde abgebrochen."));
            EXPECT_TRUE(r.showedText("Installation abgebrochen"));
            EXPECT_FALSE(fs::exists(e / "VOVOVAV/KASSE/STAMM.DAT"));
        }
        EXPECT_EQ(r.end, "exitProcess") << r.log;
        // Drive C is as it was.
        std::map<std::string, Bytes> after;
        for (const auto& entry : fs::recursive_directory_iterator(c))
            after[entry.path().string()] = entry.is_regular_file() ? readBytes(entry.path()) : Bytes{};
        EXPECT_EQ(after, onC);
    }
}

}  // namespace talvo::test
