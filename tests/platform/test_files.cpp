// Directory search with wildcards and attributes; file exists, delete, create folder; file times.
#include "platform_fixture.h"

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace talvo::platform::test {
namespace {

// Sets a host file's last-write time to a local date and time.
void setLocalTime(const fs::path& file, const DateTime& t)
{
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::mktime(&tm);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class Search : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        m_c = addDrive('C');
        fs::path dir = m_c / "DIR";
        fs::create_directories(dir / "SUB");
        fs::create_directories(dir / "Unter.dir");
        for (const char* name : {"KAS00000.W01", "KAS00000.001", "kas00003.001", "README", "notes.txt"}) {
            writeHostFile(dir / name, name);
        }
        writeHostFile(dir / "Ölkanne.TXT", "");
    }
    // Every name a search returns, in order; "" when findFirst fails.
    static std::vector<std::string> names(const std::string& pattern, std::uint32_t attr, int* first = nullptr)
    {
        std::vector<std::string> out;
        SearchRec rec;
        int r = findFirst(pattern, attr, rec);
        if (first)
            *first = r;
        for (; r == IoOk; r = findNext(rec))
            out.push_back(rec.name);
        EXPECT_EQ(r, out.empty() ? r : IoNoMoreFiles);
        findClose(rec);
        return out;
    }
    fs::path m_c;
};

using Names = std::vector<std::string>;

TEST_F(Search, WildcardsAndAttributes)
{
    const std::string oel = cp("Ölkanne.TXT");
    struct Case {
        std::string pattern;
        std::uint32_t attr;
        Names expected;
    } cases[] = {
        {"C:\\DIR\\*.*",
         AttrAnyFile,
         {"KAS00000.001", "KAS00000.W01", "kas00003.001", "notes.txt", "README", "SUB", "Unter.dir", oel}},
        {"C:\\DIR\\*.*", 0, {"KAS00000.001", "KAS00000.W01", "kas00003.001", "notes.txt", "README", oel}},
        {"C:\\DIR\\*",
         AttrDirectory,
         {"KAS00000.001", "KAS00000.W01", "kas00003.001", "notes.txt", "README", "SUB", "Unter.dir", oel}},
        {"C:\\DIR\\*.dir", AttrDirectory, {"Unter.dir"}},
        {"C:\\DIR\\*.dir", AttrReadOnly, {}},
        {"C:\\DIR\\KAS*.*", AttrAnyFile, {"KAS00000.001", "KAS00000.W01", "kas00003.001"}},
        {"C:\\DIR\\kas?????.001", 0, {"KAS00000.001", "kas00003.001"}},
        {"C:\\DIR\\KAS0000?.*", 0, {"KAS00000.001", "KAS00000.W01", "kas00003.001"}},
        {"C:\\DIR\\KAS00000.*", 0, {"KAS00000.001", "KAS00000.W01"}},
        {"C:\\DIR\\*.txt", 0, {"notes.txt", oel}},
        {"C:\\DIR\\readme", 0, {"README"}},
        {"C:\\DIR\\READ*", 0, {"README"}},
        {"C:\\DIR\\??????", AttrDirectory, {"README"}},
        {"C:\\DIR\\sub", AttrDirectory, {"SUB"}},
        {"C:\\DIR\\sub", 0, {}},
        {"C:\\DIR\\*.xyz", AttrAnyFile, {}},
        {"C:\\DIR\\.*", AttrDirectory, {}},  // "." and ".." are never listed
        {cp("C:/dir/Ö*"), 0, {oel}},
    };
    for (const auto& c : cases) {
        int first = -1;
        EXPECT_EQ(names(c.pattern, c.attr, &first), c.expected) << c.pattern << " attr " << c.attr;
        EXPECT_EQ(first, c.expected.empty() ? IoFileNotFound : IoOk) << c.pattern;
    }
}

TEST_F(Search, FoldersThatAreNotThere)
{
    addDriveWithoutMedium('N');
    struct Case {
        const char* pattern;
        int io;
    } cases[] = {
        {"C:\\NOPE\\*.*", IoPathNotFound}, {"C:\\DIR\\README\\*.*", IoPathNotFound},
        {"Q:\\*.*", IoPathNotFound},       {"N:\\*.*", IoNotReady},
        {"C:\\DIR\\", IoFileNotFound},
    };
    for (const auto& c : cases) {
        SearchRec rec;
        EXPECT_EQ(findFirst(c.pattern, AttrAnyFile, rec), c.io) << c.pattern;
        EXPECT_EQ(findNext(rec), IoNoMoreFiles) << c.pattern;
        findClose(rec);
    }
}

TEST_F(Search, AProgramFolderIsFoundInAnySpellingAndAsAPlainFile)
{
    addDrive('D');
    addDrive('E');
    fs::create_directories(m_dir / "disk-D" / "vovovav");
    writeHostFile(m_dir / "disk-E" / "VOVOVAV", "");
    for (char drive : {'D', 'E'}) {
        EXPECT_EQ(names(std::string(1, drive) + ":\\VOVOVAV", AttrDirectory).size(), 1u) << drive;
    }
    EXPECT_EQ(upperAscii(names("D:\\VOVOVAV", AttrDirectory).at(0)), "VOVOVAV");
}

TEST_F(Search, SizeTimeAndAttributesOfAnEntry)
{
    const DateTime when{2021, 3, 15, 10, 20, 30};
    setLocalTime(m_c / "DIR" / "README", when);
    setLocalTime(m_c / "DIR" / "SUB", {2020, 12, 31, 23, 59, 58});
    fs::permissions(m_c / "DIR" / "notes.txt", fs::perms::owner_read, fs::perm_options::replace);

    SearchRec rec;
    ASSERT_EQ(findFirst("C:\\DIR\\README", 0, rec), IoOk);
    EXPECT_EQ(rec.size, 6);
    EXPECT_EQ(rec.time, when);
    EXPECT_EQ(rec.attr, AttrArchive);
    ASSERT_EQ(findFirst("C:\\DIR\\SUB", AttrDirectory, rec), IoOk);
    EXPECT_EQ(rec.attr, AttrDirectory);
    EXPECT_EQ(rec.time, (DateTime{2020, 12, 31, 23, 59, 58}));
    ASSERT_EQ(findFirst("C:\\DIR\\NOTES.TXT", 0, rec), IoOk);
    EXPECT_EQ(rec.attr, AttrArchive | AttrReadOnly);
    findClose(rec);
    EXPECT_EQ(findNext(rec), IoNoMoreFiles);

    EXPECT_EQ(fileTime("C:\\DIR\\readme"), when);
    EXPECT_EQ(fileTime("C:\\DIR\\missing"), std::nullopt);
    EXPECT_EQ(fileTime("Q:\\DIR\\readme"), std::nullopt);
}

TEST_F(Search, ASearchIsASnapshot)
{
    SearchRec rec;
    ASSERT_EQ(findFirst("C:\\DIR\\KAS*.*", 0, rec), IoOk);
    fs::remove(m_c / "DIR" / "KAS00000.W01");
    writeHostFile(m_c / "DIR" / "KAS00009.001", "");
    Names seen{rec.name};
    while (findNext(rec) == IoOk)
        seen.push_back(rec.name);
    EXPECT_EQ(seen, (Names{"KAS00000.001", "KAS00000.W01", "kas00003.001"}));
}

TEST(DateTimeText, IsGermanWithZeroPadding)
{
    struct Case {
        DateTime t;
        const char* text;
    } cases[] = {
        {{2021, 3, 5, 7, 8, 9}, "05.03.2021 07:08:09"},
        {{1999, 12, 31, 23, 59, 59}, "31.12.1999 23:59:59"},
        {{2000, 1, 1, 0, 0, 0}, "01.01.2000 00:00:00"},
        {{987, 10, 10, 10, 10, 10}, "10.10.0987 10:10:10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dateTimeText(c.t), c.text);
    }
}

// ---- Exists, delete, create folder ------------------------------------------------------

class FileFacts : public Search {
protected:
    void SetUp() override
    {
        Search::SetUp();
        addDriveWithoutMedium('N');
        addDrive('W');
        addMarker('W', ".readonly");
        writeHostFile(m_dir / "disk-W" / "keep.dat", "");
        addDrive('F');
        addMarker('F', ".fault");
        writeHostFile(m_dir / "disk-F" / "file.dat", "");
    }
};

TEST_F(FileFacts, FileExistsForFilesOnly)
{
    struct Case {
        const char* path;
        bool exists;
    } cases[] = {
        {"C:\\DIR\\README", true}, {"c:\\dir\\readme", true},   {"C:\\DIR\\SUB", false}, {"C:\\DIR", false},
        {"C:\\DIR\\none", false},  {"C:\\NOPE\\README", false}, {"Q:\\README", false},   {"N:\\README", false},
        {"W:\\KEEP.DAT", true},    {"F:\\file.dat", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileExists(c.path), c.exists) << c.path;
    EXPECT_EQ(ioResult(), IoOk);
}

TEST_F(FileFacts, DeleteFile)
{
    struct Case {
        const char* path;
        bool deleted;
    } cases[] = {
        {"C:\\DIR\\readme", true}, {"C:\\DIR\\README", false}, {"C:\\DIR\\SUB", false}, {"C:\\NOPE\\x", false},
        {"W:\\keep.dat", false},   {"N:\\x", false},           {"F:\\file.dat", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deleteFile(c.path), c.deleted) << c.path;
    EXPECT_FALSE(fs::exists(m_c / "DIR" / "README"));
    EXPECT_TRUE(fs::exists(m_c / "DIR" / "SUB"));
    EXPECT_TRUE(fs::exists(m_dir / "disk-W" / "keep.dat"));
    EXPECT_EQ(ioResult(), IoOk);
}

TEST_F(FileFacts, CreateDir)
{
    setIoResult(IoFileNotFound);  // must survive: createDir reports through its result only
    struct Case {
        const char* path;
        int io;
    } cases[] = {
        {"C:\\NEU", IoOk},
        {"C:\\neu", IoAlreadyExists},
        {"C:\\NEU\\SUB", IoOk},
        {"C:\\DIR\\README", IoAlreadyExists},
        {"C:\\", IoAlreadyExists},
        {"C:\\NOPE\\SUB", IoPathNotFound},
        {"W:\\NEU", IoWriteProtected},
        {"N:\\NEU", IoNotReady},
        {"Q:\\NEU", IoPathNotFound},
        {"F:\\NEU", IoNotReady},
    };
    for (const auto& c : cases)
        EXPECT_EQ(createDir(c.path), c.io) << c.path;
    EXPECT_TRUE(fs::is_directory(m_c / "NEU" / "SUB"));
    EXPECT_EQ(ioResult(), IoFileNotFound);
}

}  // namespace
}  // namespace talvo::platform::test
