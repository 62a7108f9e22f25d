// The default drive map (TALVO_DRIVES not set): drive C in the user's data folder, D the start
// medium, removable media from a mount table that each test writes itself (TALVO_MOUNTINFO).
#include "platform_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::platform::test {
namespace {

class DefaultDriveMap : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        for (const char* name : {"TALVO_DRIVES", "HOME", "XDG_DATA_HOME", MountInfoVariable, WinePrefixVariable}) {
            const char* v = std::getenv(name);
            m_savedEnv[name] = v ? std::optional<std::string>(v) : std::nullopt;
        }
        ::unsetenv("TALVO_DRIVES");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv(WinePrefixVariable);
        m_home = m_dir / "home";
        fs::create_directories(m_home);
        ::setenv("HOME", m_home.c_str(), 1);
        m_mountInfo = m_dir / "mountinfo";
        ::setenv(MountInfoVariable, m_mountInfo.c_str(), 1);
        m_start = m_dir / "medium";
        fs::create_directories(m_start);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_savedEnv) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        PlatformTest::TearDown();
    }

    // One line of a mount table; the mount point is written as the kernel writes it (escaped).
    static std::string mount(const std::string& point, const std::string& options = "rw,relatime",
                             const std::string& type = "vfat", const std::string& device = "8:17",
                             const std::string& root = "/")
    {
        return "40 1 " + device + " " + root + " " + point + " " + options + " shared:1 - " + type + " /dev/sdb1 rw\n";
    }
    static std::string rootMount() { return "1 0 254:0 / / rw,relatime - ext4 /dev/vda rw\n"; }

    // Loads the default map from the start folder with the given mount table.
    void load(const std::string& table, const fs::path& start = {})
    {
        writeHostFile(m_mountInfo, table);
        fs::current_path(start.empty() ? m_start : start);
        std::string error;
        ASSERT_TRUE(loadDriveMap(&error)) << error;
        ASSERT_TRUE(usingDefaultDriveMap());
    }

    // Letter -> root of every drive of the map but C and D.
    static std::map<char, std::string> media()
    {
        std::map<char, std::string> out;
        for (char l = 'E'; l <= 'Z'; ++l) {
            DriveInfo info = driveInfo(l);
            if (info.state != DriveState::Absent)
                out[l] = info.root.string();
        }
        return out;
    }

    std::map<std::string, std::optional<std::string>> m_savedEnv;
    fs::path m_home;
    fs::path m_mountInfo;
    fs::path m_start;
};

TEST_F(DefaultDriveMap, DriveCLivesInTheUsersDataFolderAndIsMadeOnFirstUse)
{
    struct Case {
        const char* what;
        std::optional<std::string> xdg;  // nullopt: unset
        fs::path expected;
    } cases[] = {
        {"unset", std::nullopt, m_home / ".local/share/talvo/drive_c"},
        {"set", (m_dir / "data").string(), m_dir / "data/talvo/drive_c"},
        {"relative, ignored", std::string("data"), m_home / ".local/share/talvo/drive_c"},
        {"empty, ignored", std::string(), m_home / ".local/share/talvo/drive_c"},
    };
    for (const auto& c : cases) {
        if (c.xdg) {
            ::setenv("XDG_DATA_HOME", c.xdg->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        load(rootMount());
        DriveInfo info = driveInfo('C');
        EXPECT_EQ(info.state, DriveState::Ready) << c.what;
        EXPECT_EQ(info.root, fs::canonical(c.expected)) << c.what;
        // Folders made for it are the user's alone.
        struct stat st { };
        ASSERT_EQ(::stat(c.expected.parent_path().c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & 0077, 0u) << c.what;
        EXPECT_EQ(currentDir(), "C:\\") << c.what;
        EXPECT_GT(diskFree('C'), 0) << c.what;
    }
    // Unset and empty TALVO_DRIVES both mean the default map; a set one wins unchanged.
    ::setenv("TALVO_DRIVES", "", 1);
    load(rootMount());
    EXPECT_EQ(driveInfo('C').root, fs::canonical(m_home / ".local/share/talvo/drive_c"));
    fs::path mapped = addDrive('C');
    ::setenv("TALVO_DRIVES", m_map.c_str(), 1);
    std::string error;
    ASSERT_TRUE(loadDriveMap(&error)) << error;
    EXPECT_FALSE(usingDefaultDriveMap());
    EXPECT_EQ(driveInfo('C').root, fs::canonical(mapped));
    EXPECT_EQ(driveInfo('E').state, DriveState::Absent);
}

TEST_F(DefaultDriveMap, DriveDIsTheMediumTheProgramWasStartedFrom)
{
    const fs::path volume = m_dir / "volume";
    const fs::path deep = volume / "TALVO" / "Setup";
    fs::create_directories(deep);
    fs::create_directories(m_home / "Downloads" / "medium");
    struct Case {
        const char* what;
        std::string table;
        fs::path start;
        std::optional<fs::path> d;  // nullopt: no drive D
        std::string current;
    } cases[] = {
        {"the start folder is a mount point", rootMount() + mount(m_start.string()), m_start, m_start, "D:\\"},
        {"the mount point above the start folder", rootMount() + mount(volume.string()), deep, volume,
         "D:\\TALVO\\Setup"},
        {"on the system disk: the start folder alone", rootMount(), deep, deep, "D:\\"},
        {"a folder directly below / is no root", rootMount() + mount("/tmp", "rw", "tmpfs", "0:30"), deep, deep,
         "D:\\"},
        {"the home folder is no root", rootMount() + mount(m_home.string()), m_home / "Downloads" / "medium",
         m_home / "Downloads" / "medium", "D:\\"},
        {"no mount table at all", "", deep, deep, "D:\\"},
        {"started in /", rootMount(), "/", std::nullopt, ""},
        {"started in the home folder", rootMount(), m_home, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        load(c.table, c.start);
        const std::string notes = ::testing::internal::GetCapturedStderr();
        DriveInfo d = driveInfo('D');
        if (c.d) {
            EXPECT_EQ(d.state, DriveState::Ready) << c.what;
            EXPECT_EQ(d.root, fs::canonical(*c.d)) << c.what;
            ASSERT_TRUE(adoptHostWorkingDirectory()) << c.what;
            EXPECT_EQ(currentDir(), c.current) << c.what;
        } else {
            EXPECT_EQ(d.state, DriveState::Absent) << c.what;
            EXPECT_NE(notes.find("no drive D"), std::string::npos) << c.what << ": " << notes;
            EXPECT_FALSE(adoptHostWorkingDirectory()) << c.what;
        }
    }
}

TEST_F(DefaultDriveMap, AHomeFolderOfRootMakesNoSystemFolderTheUsers)
{
    ::setenv("HOME", "/", 1);  // as some service accounts have it
    ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    for (const char* start : {"/usr", "/usr/share", "/etc", "/"}) {
        ::testing::internal::CaptureStderr();
        load(rootMount(), start);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(driveInfo('D').state, DriveState::Absent) << start;
    }
}

TEST_F(DefaultDriveMap, RemovableMediaFollowInTheOrderOfTheirMountPoints)
{
    const std::string user = [] {
        const passwd* account = ::getpwuid(::geteuid());
        return std::string(account ? account->pw_name : "");
    }();
    const std::string longName = "/media/" + std::string(5000, 'x');
    struct Case {
        const char* what;
        std::string table;
        std::map<char, std::string> expected;
        std::string note;  // a text standard error must hold
    } cases[] = {
        {"order of the mount points, not of the table",
         rootMount() + mount("/run/media/anna/STICK") + mount("/mnt/backup") + mount("/media/anna/CARD")
             + mount("/media/USB"),
         {{'E', "/media/USB"}, {'F', "/media/anna/CARD"}, {'G', "/mnt/backup"}, {'H', "/run/media/anna/STICK"}},
         ""},
        {"escaped and non-ASCII names",
         rootMount() + mount("/media/anna/My\\040Stick") + mount("/media/anna/Caf\xc3\xa9") + mount("/media/a\\134b")
             + mount("/mnt/tab\\011"),
         {{'E', "/media/a\\b"}, {'F', "/media/anna/Caf\xc3\xa9"}, {'G', "/media/anna/My Stick"}},
         "control character"},
        {"damaged lines are left out with a note",
         rootMount() + mount("/media/bad\\04") + mount("/media/ok") + "41 1 8:1 / /media/short rw\n"
             + mount("media/relative") + mount(longName),
         {{'E', "/media/ok"}},
         "not understood"},
        {"system folders and pseudo file systems are no media",
         rootMount() + mount("/media/" + user) + mount("/mnt") + mount("/media") + mount("/run/media/anna")
             + mount("/mnt/a/b/c") + mount("/mnt/proc", "rw", "proc", "0:5") + mount("/srv/disk")
             + mount("/mnt/whole-disk", "rw", "ext4", "254:0")
             + mount("/mnt/home-bind", "rw", "ext4", "254:0", "/home"),
         {{'E', "/mnt/home-bind"}},
         ""},
        {"a later mount hides an earlier one at the same place",
         rootMount() + mount("/media/STICK", "rw") + mount("/media/STICK", "ro"),
         {{'E', "/media/STICK"}},
         ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        load(c.table);
        const auto found = media();
        const std::string notes = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, c.expected) << c.what;
        EXPECT_NE(notes.find(c.note), std::string::npos) << c.what << ": " << notes;
        for (const auto& [letter, root] : found) {
            // None of these folders exists here: a drive without a medium, never the empty folder.
            EXPECT_EQ(driveInfo(letter).state, DriveState::NoMedium) << c.what << " " << letter;
            EXPECT_EQ(diskFree(letter), -1) << c.what << " " << letter;
        }
    }
    // More media than letters: the rest are left out with a note.
    std::string many = rootMount();
    for (int i = 0; i < 30; ++i)
        many += mount("/media/m" + std::to_string(100 + i));
    ::testing::internal::CaptureStderr();
    load(many);
    const auto found = media();
    const std::string notes = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(found.size(), 22u);
    EXPECT_EQ(found.at('Z'), "/media/m121");
    EXPECT_NE(notes.find("no drive letter left for /media/m122"), std::string::npos) << notes;
}

TEST_F(DefaultDriveMap, AMediumKeepsItsLetterWhileOthersComeAndGo)
{
    load(rootMount() + mount("/media/B") + mount("/media/D"));
    EXPECT_EQ(media(), (std::map<char, std::string>{{'E', "/media/B"}, {'F', "/media/D"}}));
    // Read again on every question: a stick put in while the program runs is seen.
    writeHostFile(m_mountInfo, rootMount() + mount("/media/B") + mount("/media/D") + mount("/media/A"));
    EXPECT_EQ(media(), (std::map<char, std::string>{{'E', "/media/B"}, {'F', "/media/D"}, {'G', "/media/A"}}));
    writeHostFile(m_mountInfo, rootMount() + mount("/media/D") + mount("/media/A"));
    EXPECT_EQ(media(), (std::map<char, std::string>{{'F', "/media/D"}, {'G', "/media/A"}}));
    writeHostFile(m_mountInfo, rootMount() + mount("/media/D") + mount("/media/A") + mount("/media/C"));
    EXPECT_EQ(media(), (std::map<char, std::string>{{'E', "/media/C"}, {'F', "/media/D"}, {'G', "/media/A"}}));
    // Loading anew gives the order of the names again.
    load(rootMount() + mount("/media/D") + mount("/media/A") + mount("/media/C"));
    EXPECT_EQ(media(), (std::map<char, std::string>{{'E', "/media/A"}, {'F', "/media/C"}, {'G', "/media/D"}}));
}

TEST_F(DefaultDriveMap, AReadOnlyMountIsAWriteProtectedDrive)
{
    writeHostFile(m_start / "SET.001", "12345678");
    struct Case {
        const char* options;
        const char* super;
        bool writeProtected;
    } cases[] = {
        {"ro,relatime", "rw", true},
        {"rw,relatime", "ro", true},
        {"rw,nosuid,nodev", "rw", false},
        {"rw,errors=remount-ro", "rw", false},  // "ro" only as a whole option
    };
    for (const auto& c : cases) {
        const std::string line =
            "40 1 8:17 / " + m_start.string() + " " + c.options + " - vfat /dev/sdb1 " + c.super + "\n";
        load(rootMount() + line);
        EXPECT_EQ(driveInfo('D').state, c.writeProtected ? DriveState::WriteProtected : DriveState::Ready) << c.options;
        EXPECT_EQ(driveInfo('C').state, DriveState::Ready) << c.options;
        RecordFile f(4);
        f.assign("D:\\NEU.DAT");
        f.rewrite();
        EXPECT_EQ(ioResult(), c.writeProtected ? IoWriteProtected : IoOk) << c.options;
        f.close();
        ioResult();
        EXPECT_EQ(createDir("D:\\ORDNER"), c.writeProtected ? IoWriteProtected : IoOk) << c.options;
        // Reads pass either way, and free space comes from the real file system.
        setFileMode(FileMode::ReadOnly);
        f.assign("D:\\set.001");
        f.reset();
        EXPECT_EQ(ioResult(), IoOk) << c.options;
        f.close();
        setFileMode(FileMode::ReadWrite);
        EXPECT_GT(diskFree('D'), 0) << c.options;
        fs::remove(m_start / "NEU.DAT");
        fs::remove(m_start / "ORDNER");
    }
}

TEST_F(DefaultDriveMap, NoPathLeavesTheRootOfADefaultDrive)
{
    fs::create_directories(m_dir / "outside");
    writeHostFile(m_dir / "outside" / "secret.txt", "x");
    fs::create_directory_symlink(m_dir / "outside", m_start / "LINK");
    load(rootMount());
    EXPECT_EQ(resolvePath("D:\\..\\..\\secret.txt").host, fs::canonical(m_start) / "secret.txt");
    EXPECT_FALSE(fileExists("D:\\LINK\\secret.txt"));
    EXPECT_EQ(resolvePath("D:\\LINK\\secret.txt").io, IoAccessDenied);
    EXPECT_EQ(resolvePath("C:\\..\\..\\..\\x").host, fs::canonical(m_home / ".local/share/talvo/drive_c") / "x");
}

// With the real mount table: a medium mounted, made read-only and unmounted while the program
// runs is seen each time. Needs root; /media is a fresh tmpfs in a mount namespace of this
// process alone, so nothing outlives the test.
TEST_F(DefaultDriveMap, TheRealMountTableIsFollowedWhileRunning)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("talvo-test", "/media", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
        GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
    struct Unmount {
        ~Unmount()
        {
            ::umount2("/media/STICK", MNT_DETACH);
            ::umount2("/media", MNT_DETACH);
        }
    } unmount;
    ::unsetenv(MountInfoVariable);
    fs::current_path(m_start);
    std::string error;
    ASSERT_TRUE(loadDriveMap(&error)) << error;
    EXPECT_EQ(driveInfo('E').state, DriveState::Absent);

    fs::create_directories("/media/STICK");
    ASSERT_EQ(::mount("talvo-stick", "/media/STICK", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0);
    EXPECT_EQ(driveInfo('E').state, DriveState::Ready);
    EXPECT_EQ(driveInfo('E').root, fs::path("/media/STICK"));
    EXPECT_EQ(createDir("E:\\WSICH-TALVOD"), IoOk);
    EXPECT_GT(diskFree('E'), 0);

    ASSERT_EQ(::mount(nullptr, "/media/STICK", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0);
    EXPECT_EQ(driveInfo('E').state, DriveState::WriteProtected);
    EXPECT_TRUE(folderExists("E:\\wsich-talvod"));
    EXPECT_EQ(createDir("E:\\NEU"), IoWriteProtected);

    ASSERT_EQ(::umount2("/media/STICK", 0), 0);
    EXPECT_EQ(driveInfo('E').state, DriveState::Absent);
    EXPECT_EQ(createDir("E:\\NEU"), IoPathNotFound);  // never into the empty folder left behind
    EXPECT_FALSE(fs::exists("/media/STICK/NEU"));
}

// ---- Wine's drive map ----------------------------------------------------------------------

// Every drive of the map as "L state root", the test's folder written as "@".
std::string mapText(const fs::path& dir)
{
    std::string out;
    for (char l = 'A'; l <= 'Z'; ++l) {
        const DriveInfo info = driveInfo(l);
        if (info.state == DriveState::Absent)
            continue;
        std::string root = info.root.string();
        if (root.starts_with(dir.string()))
            root = "@" + root.substr(dir.string().size());
        out += std::string(out.empty() ? "" : "; ") + l
            + (info.state == DriveState::NoMedium ? " no-medium " : " ready ") + root;
    }
    return out;
}

TEST_F(DefaultDriveMap, AWinePrefixGivesTheDrivesOfItsDosdevicesFolder)
{
    const fs::path prefix = m_home / ".wine";
    for (const char* folder : {"drive_c", "../../disc", "../../other"})
        fs::create_directories(prefix / folder);
    writeHostFile(m_dir / "notes.txt", "x");
    struct Entry {
        const char* name;
        std::string target;  // "@" stands for the test's folder
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string mounts;  // beside the root file system
        std::string expected;
    };
    const std::string medium = m_start.string();
    const Case cases[] = {
        {"a fresh prefix: c:, z: and a serial port",
         {{"c:", "../drive_c"}, {"z:", "/"}, {"com1", "/dev/ttyS0"}},
         "",
         "C ready @/home/.wine/drive_c; D ready @/medium"},
        {"folders, a dangling link, devices; z: is never a drive",
         {{"c:", "../drive_c"}, {"e:", "@/disc"}, {"f:", "@/gone"}, {"d::", "/dev/sr0"}, {"z:", "@/other"}},
         "",
         "C ready @/home/.wine/drive_c; D ready @/medium; E ready @/disc; F no-medium @/gone"},
        {"upper-case entries, which Wine does not read, and links into system folders are none",
         {{"c:", "../drive_c"}, {"E:", "@/disc"}, {"g:", "/usr"}, {"h:", "@/home"}, {"y:", "@/other"}},
         "",
         "C ready @/home/.wine/drive_c; D ready @/medium; Y ready @/other"},
        {"a link to a file or a device, and a loop of links, are none",
         {{"c:", "../drive_c"}, {"k:", "@/notes.txt"}, {"l:", "/dev/null"}, {"m:", "n:"}, {"n:", "m:"}},
         "",
         "C ready @/home/.wine/drive_c; D ready @/medium"},
        {"no c: in the prefix: no drive C", {{"e:", "@/disc"}}, "", "D ready @/medium; E ready @/disc"},
        {"the start medium keeps the letter Wine gives it",
         {{"c:", "../drive_c"}, {"r:", medium}},
         mount(medium),
         "C ready @/home/.wine/drive_c; R ready @/medium"},
        {"Wine's d: taken: the start medium takes the first free letter",
         {{"c:", "../drive_c"}, {"d:", "@/disc"}, {"e:", "@/other"}},
         mount(medium),
         "C ready @/home/.wine/drive_c; D ready @/disc; E ready @/other; F ready @/medium"},
        {"no c: and Wine's d: taken: the start medium takes E, never C",
         {{"d:", "@/disc"}},
         mount(medium),
         "D ready @/disc; E ready @/medium"},
        {"mounted media: Wine's letter for one it names, the next free letter for the others",
         {{"c:", "../drive_c"}, {"e:", "/media/anna/CD"}, {"f:", "@/disc"}},
         mount("/media/anna/CD", "ro", "iso9660") + mount("/media/anna/STICK"),
         "C ready @/home/.wine/drive_c; D ready @/medium; E no-medium /media/anna/CD; F ready @/disc; G no-medium "
         "/media/anna/STICK"},
    };
    for (const Case& c : cases) {
        fs::remove_all(prefix / "dosdevices");
        fs::create_directories(prefix / "dosdevices");
        for (const Entry& e : c.entries) {
            std::string target = e.target;
            if (target.starts_with("@"))
                target = m_dir.string() + target.substr(1);
            fs::create_symlink(target, prefix / "dosdevices" / e.name);
        }
        ::testing::internal::CaptureStderr();
        load(rootMount() + c.mounts);
        const std::string notes = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(fs::canonical(prefix), wineDriveMapPrefix()) << c.what;
        EXPECT_EQ(mapText(m_dir), c.expected) << c.what << "\n" << notes;
        EXPECT_FALSE(fs::exists(m_home / ".local/share/talvo")) << c.what;  // Wine's C: is the only C
    }
}

TEST_F(DefaultDriveMap, TheWinePrefixIsWinePrefixElseTheHomeFoldersDotWine)
{
    const fs::path own = m_home / ".wine";
    const fs::path other = m_dir / "games";
    for (const fs::path& prefix : {own, other}) {
        fs::create_directories(prefix / "drive_c");
        fs::create_directories(prefix / "dosdevices");
        fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
    }
    struct Case {
        const char* what;
        std::optional<std::string> winePrefix;  // nullopt: unset
        bool homeHasWine;
        fs::path c;  // empty: today's map
        const char* note;
    } cases[] = {
        {"found by itself", std::nullopt, true, own / "drive_c", nullptr},
        {"empty is unset", std::string(), true, own / "drive_c", nullptr},
        {"WINEPREFIX picks another", other.string(), true, other / "drive_c", nullptr},
        {"no prefix at all: today's map", std::nullopt, false, {}, nullptr},
        {"a prefix not made yet: today's map", (m_dir / "none").string(), true, {}, "holds no dosdevices folder"},
        {"a relative WINEPREFIX: today's map", std::string("games"), true, {}, "not an absolute path"},
    };
    for (const auto& c : cases) {
        if (c.winePrefix)
            ::setenv(WinePrefixVariable, c.winePrefix->c_str(), 1);
        else
            ::unsetenv(WinePrefixVariable);
        if (!c.homeHasWine)
            fs::rename(own, m_dir / "hidden");
        ::testing::internal::CaptureStderr();
        load(rootMount());
        const std::string notes = ::testing::internal::GetCapturedStderr();
        if (!c.homeHasWine)
            fs::rename(m_dir / "hidden", own);
        const fs::path expected = c.c.empty() ? m_home / ".local/share/talvo/drive_c" : c.c;
        EXPECT_EQ(driveInfo('C').root, fs::canonical(expected)) << c.what;
        EXPECT_EQ(wineDriveMapPrefix().empty(), c.c.empty()) << c.what;
        if (c.note)
            EXPECT_NE(notes.find(c.note), std::string::npos) << c.what << ": " << notes;
        fs::remove_all(m_home / ".local");
    }
}

}  // namespace
}  // namespace talvo::platform::test
