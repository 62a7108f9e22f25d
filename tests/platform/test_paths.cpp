// Program paths: normalising, case-insensitive names, CP1252 names on UTF-8 hosts, the current
// directory, and the drive root as a wall no path gets through.
#include "platform_fixture.h"

namespace talvo::platform::test {
namespace {

// Sets up two drives with a few folders and files and a third without a medium. The names mix
// upper and lower case, so that the spelling a caller used can be told from the one on the host.
class Paths : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        m_c = addDrive('C');
        m_d = addDrive('D');
        addDriveWithoutMedium('N');
        fs::create_directories(m_c / "VOVOVAV" / "KASSE");
        fs::create_directories(m_d / "SUB");
        writeHostFile(m_c / "VOVOVAV" / "KASSE" / "stamm.dat", "");
        writeHostFile(m_c / "VOVOVAV" / "file.txt", "");
    }
    // The host folders that serve as the roots of drives C and D.
    fs::path m_c, m_d;
};

// One row of the table below. `full` keeps the letter case of `path`, while `host` has the
// spelling found on disk and uses forward slashes.
struct NormCase {
    // GoogleTest builds the test name from it, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;  // the test's name in listings
    const char* path;
    const char* full;
    const char* host;  // below the root of the drive, "" for the root itself
};

// Joins the drives of Paths with a table row, so each row runs as a test of its own with a fresh
// fixture.
class PathNormalising : public Paths, public ::testing::WithParamInterface<NormCase> { };

TEST_P(PathNormalising, GivesTheFullPathAndHostPath)
{
    // Current: drive C in \VOVOVAV; drive D remembers \SUB.
    ASSERT_EQ(setCurrentDir("D:\\SUB"), IoOk);
    // C has to come last, because setCurrentDir also changes the current drive. D keeps \SUB for
    // paths such as "D:xxx".
    ASSERT_EQ(setCurrentDir("C:\\VOVOVAV"), IoOk);
    const NormCase& c = GetParam();
    Resolved r = resolvePath(c.path);
    ASSERT_EQ(r.io, IoOk) << c.path;
    EXPECT_EQ(r.full, c.full) << c.path;
    EXPECT_EQ(r.drive, c.full[0]);
    // Host paths come back with links resolved. The test folder may itself be reached through a
    // link, so the expected root is resolved too.
    fs::path root = fs::canonical(r.drive == 'C' ? m_c : m_d);
    // Appending an empty name would leave a trailing slash, and the two paths would then compare
    // unequal.
    fs::path expected = std::string(c.host).empty() ? root : root / c.host;
    EXPECT_EQ(r.host, expected) << c.path;
}

// Examples: "D:xxx" starts in the folder D remembers and gives D:\SUB\xxx; "C:..\..\VOVOVAV" goes
// up to the root, drops the second "..", and gives C:\VOVOVAV. The drive letter is put in upper
// case but names stay as typed. The last name may be missing on disk, as with neu.dat, so that new
// files can be made.
INSTANTIATE_TEST_SUITE_P(
    Table, PathNormalising,
    ::testing::Values(
        NormCase{"RootedOnTheCurrentDrive", "\\VOVOVAV\\KASSE\\stamm.dat", "C:\\VOVOVAV\\KASSE\\stamm.dat",
                 "VOVOVAV/KASSE/stamm.dat"},
        NormCase{"RelativeToTheCurrentFolder", "KASSE\\stamm.dat", "C:\\VOVOVAV\\KASSE\\stamm.dat",
                 "VOVOVAV/KASSE/stamm.dat"},
        NormCase{"DriveRelative", "C:KASSE", "C:\\VOVOVAV\\KASSE", "VOVOVAV/KASSE"},
        NormCase{"DriveAlone", "C:", "C:\\VOVOVAV", "VOVOVAV"}, NormCase{"Dot", ".", "C:\\VOVOVAV", "VOVOVAV"},
        NormCase{"DotDotToTheRoot", "..", "C:\\", ""}, NormCase{"DotDotsStopAtTheRoot", "..\\..\\..", "C:\\", ""},
        NormCase{"DotDotsAtTheRootAfterTheDrive", "C:\\..\\..\\VOVOVAV", "C:\\VOVOVAV", "VOVOVAV"},
        NormCase{"DotDotsBetweenNames", "\\..\\VOVOVAV\\..\\..\\VOVOVAV\\KASSE", "C:\\VOVOVAV\\KASSE", "VOVOVAV/KASSE"},
        NormCase{"RepeatedSeparators", "\\\\VOVOVAV\\\\\\KASSE", "C:\\VOVOVAV\\KASSE", "VOVOVAV/KASSE"},
        NormCase{"ForwardSlashes", "/VOVOVAV/KASSE/stamm.dat", "C:\\VOVOVAV\\KASSE\\stamm.dat",
                 "VOVOVAV/KASSE/stamm.dat"},
        NormCase{"MixedSlashesDotAndTrailingSlash", "C:/VOVOVAV\\./KASSE/", "C:\\VOVOVAV\\KASSE", "VOVOVAV/KASSE"},
        NormCase{"LetterCaseKeptInTheFullPath", "c:\\vovovav\\kasse\\STAMM.DAT", "C:\\vovovav\\kasse\\STAMM.DAT",
                 "VOVOVAV/KASSE/stamm.dat"},
        NormCase{"NewFileInAnExistingFolder", "\\VOVOVAV\\KASSE\\neu.dat", "C:\\VOVOVAV\\KASSE\\neu.dat",
                 "VOVOVAV/KASSE/neu.dat"},
        NormCase{"OtherDriveRelativeToItsFolder", "D:xxx", "D:\\SUB\\xxx", "SUB/xxx"},
        NormCase{"OtherDriveDotDot", "d:..\\xxx", "D:\\xxx", "xxx"}, NormCase{"OtherDriveRoot", "D:\\", "D:\\", ""},
        NormCase{"OtherDriveSlashesDotAndCase", "D:/sub/./", "D:\\sub", "SUB"},
        // An odd number of ".." steps at the root: each one is dropped there, none survives to
        // cancel a later one.
        NormCase{"OneDotDotAtTheRoot", "\\..\\VOVOVAV\\KASSE", "C:\\VOVOVAV\\KASSE", "VOVOVAV/KASSE"},
        NormCase{"TwoDotDotsBeforeNames", "..\\..\\VOVOVAV\\file.txt", "C:\\VOVOVAV\\file.txt", "VOVOVAV/file.txt"},
        NormCase{"ThreeDotDotsWithSlashes", "/../../../VOVOVAV/KASSE/stamm.dat", "C:\\VOVOVAV\\KASSE\\stamm.dat",
                 "VOVOVAV/KASSE/stamm.dat"},
        NormCase{"DriveRelativeDotDots", "C:..\\..\\VOVOVAV", "C:\\VOVOVAV", "VOVOVAV"},
        NormCase{"OtherDriveDotDotsThenNames", "D:..\\..\\SUB\\xxx", "D:\\SUB\\xxx", "SUB/xxx"},
        NormCase{"OtherDriveRootedDotDot", "D:\\..\\SUB", "D:\\SUB", "SUB"},
        // ".." takes away one name only.
        NormCase{"DotDotTakesOneName", "\\VOVOVAV\\KASSE\\..\\file.txt", "C:\\VOVOVAV\\file.txt", "VOVOVAV/file.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Paths, UnresolvablePaths)
{
    struct Case {
        // A std::string and not a plain pointer, because the last row has a NUL inside the name; a
        // pointer would end there and test \VOVOVAV\a instead.
        std::string path;
        int io;
    } cases[] = {
        {"\\NOPE\\x.dat", IoPathNotFound},  // missing folder
        {"\\VOVOVAV\\NOPE\\x.dat", IoPathNotFound},
        {"\\VOVOVAV\\file.txt\\x.dat", IoPathNotFound},  // a file is no folder
        {"Q:\\x.dat", IoPathNotFound},  // no such drive
        {"N:\\x.dat", IoNotReady},  // no medium
        {"N:x.dat", IoNotReady},
        {std::string("\\VOVOVAV\\a\0b", 12), IoPathNotFound},  // NUL inside a name
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolvePath(c.path).io, c.io) << c.path;
}

TEST_F(Paths, ClimbingAboveTheRootStaysOnTheDrive)
{
    // Lies on the host beside the drive folders, where a ".." that got past the root would find
    // it.
    writeHostFile(m_dir / "secret.txt", "secret");
    for (const char* path :
         {"\\..\\secret.txt", "..\\..\\..\\..\\secret.txt", "C:..\\..\\secret.txt", "/../../secret.txt"}) {
        Resolved r = resolvePath(path);
        // Climbing too far is not an error. The surplus ".." steps are dropped and the name lands
        // in the root of C, where no secret.txt exists, so fileExists must say no.
        ASSERT_EQ(r.io, IoOk) << path;
        EXPECT_EQ(r.full, "C:\\secret.txt") << path;
        EXPECT_EQ(r.host, fs::canonical(m_c) / "secret.txt") << path;
        EXPECT_FALSE(fileExists(path)) << path;
    }
}

TEST_F(Paths, LinksLeadingOutOfTheDriveAreRefused)
{
    fs::path outside = m_dir / "outside";
    fs::create_directories(outside);
    writeHostFile(outside / "victim.dat", "keep");
    // Three ways out of the drive: a folder link, a link to an existing file, and a link to a file
    // not there yet. Following the last one in rewrite would create new.dat outside.
    fs::create_directory_symlink(outside, m_c / "out");
    fs::create_symlink(outside / "victim.dat", m_c / "victim.dat");
    fs::create_symlink(outside / "new.dat", m_c / "dangling.dat");

    RecordFile f(1);
    for (const char* path : {"C:\\out\\victim.dat", "C:\\OUT\\new.dat", "C:\\victim.dat", "C:\\dangling.dat"}) {
        f.assign(path);
        f.rewrite();
        // The exact code is left open. What counts is that the call fails and the file is not open
        // afterwards.
        EXPECT_NE(ioResult(), IoOk) << path;
        EXPECT_FALSE(f.isOpen()) << path;
        f.reset();
        EXPECT_NE(ioResult(), IoOk) << path;
        EXPECT_FALSE(fileExists(path)) << path;
        EXPECT_FALSE(deleteFile(path)) << path;
    }
    EXPECT_NE(createDir("C:\\out\\sub"), IoOk);
    EXPECT_NE(setCurrentDir("C:\\out"), IoOk);
    EXPECT_EQ(readHostFile(outside / "victim.dat"), "keep");
    // Proves that none of the calls above left a trace outside: victim.dat keeps its content, and
    // neither new.dat nor the folder sub has appeared.
    EXPECT_EQ(hostNames(outside), std::vector<std::string>{"victim.dat"});

    SearchRec rec;
    EXPECT_EQ(findFirst("C:\\*.*", AttrAnyFile, rec), IoOk);
    std::vector<std::string> listed;
    // Starts from IoOk so that the name delivered by findFirst is stored before findNext is
    // called.
    for (int r = IoOk; r == IoOk; r = findNext(rec))
        listed.push_back(rec.name);
    findClose(rec);
    // The links are not even listed, so a search offers no name that could not be opened
    // afterwards.
    EXPECT_EQ(listed, std::vector<std::string>{"VOVOVAV"});
}

TEST_F(Paths, LinksInsideTheDriveAreFollowed)
{
    // The target lies inside drive C, so this link is allowed, and its name too is found in
    // another letter case.
    fs::create_directory_symlink(m_c / "VOVOVAV", m_c / "alias");
    RecordFile f(1);
    f.assign("C:\\ALIAS\\KASSE\\neu.dat");
    f.rewrite();
    ASSERT_EQ(ioResult(), IoOk);
    f.close();
    EXPECT_TRUE(fs::exists(m_c / "VOVOVAV" / "KASSE" / "neu.dat"));
}

TEST_F(Paths, ANameCreatedInOneSpellingIsFoundInAnother)
{
    // With a record size of 4, each write below is one record of four characters.
    RecordFile f(4);
    f.assign("\\VOVOVAV\\KASSE\\Kasse.Dat");
    f.rewrite();
    ASSERT_EQ(ioResult(), IoOk);
    f.write("abcd");
    f.close();

    f.assign("c:\\vovovav\\kasse\\KASSE.DAT");
    f.rewrite();  // the existing file is replaced, not a second one made
    ASSERT_EQ(ioResult(), IoOk);
    f.write("wxyz");
    f.close();
    // One file is left, still under the spelling it was first made with. A second name that
    // differed only in case would show up here.
    EXPECT_EQ(hostNames(m_c / "VOVOVAV" / "KASSE"), (std::vector<std::string>{"Kasse.Dat", "stamm.dat"}));

    f.assign("C:/VOVOVAV/kasse/kasse.dat");
    f.reset();
    ASSERT_EQ(ioResult(), IoOk);
    char record[4];
    f.read(record);
    // "wxyz" comes from the second write, so all three spellings led to the same file. The length
    // is given because the record has no closing NUL.
    EXPECT_EQ(std::string(record, 4), "wxyz");
}

TEST_F(Paths, TheExactSpellingWinsAmongNamesDifferingInCase)
{
    // Two host files that are one name to the program. An exact match is preferred, otherwise the
    // choice must not depend on the order the host lists them in.
    writeHostFile(m_c / "VOVOVAV" / "Data.dat", "mixed");
    writeHostFile(m_c / "VOVOVAV" / "DATA.DAT", "upper");
    EXPECT_EQ(resolvePath("\\VOVOVAV\\Data.dat").host.filename(), "Data.dat");
    EXPECT_EQ(resolvePath("\\VOVOVAV\\DATA.DAT").host.filename(), "DATA.DAT");
    // Matches neither file exactly. Capital letters come before small ones in byte order, so
    // DATA.DAT is taken.
    EXPECT_EQ(resolvePath("\\VOVOVAV\\data.dat").host.filename(), "DATA.DAT");  // first in byte order
}

TEST_F(Paths, UmlautsAreCp1252InTheProgramAndUtf8OnTheHost)
{
    // The literal is UTF-8, as the name must appear on the host; cp() turns it into the form the
    // program uses.
    const std::string utf8Name = "Ratgeber für Vereinsbuchführung.pdf";
    RecordFile f(1);
    f.assign(cp("C:\\VOVOVAV\\Ratgeber für Vereinsbuchführung.pdf"));
    f.rewrite();
    ASSERT_EQ(ioResult(), IoOk);
    f.write("%");
    f.close();
    EXPECT_TRUE(fs::exists(m_c / "VOVOVAV" / utf8Name));

    // Upper and lower case must match for the umlauts too, Ü with ü, and not just for the ASCII
    // letters.
    const std::string upper = cp("C:\\VOVOVAV\\RATGEBER FÜR VEREINSBUCHFÜHRUNG.PDF");
    EXPECT_TRUE(fileExists(upper));
    EXPECT_EQ(resolvePath(upper).host, fs::canonical(m_c) / "VOVOVAV" / utf8Name);

    SearchRec rec;
    ASSERT_EQ(findFirst(cp("C:\\VOVOVAV\\ratgeber für*.*"), 0, rec), IoOk);
    EXPECT_EQ(rec.name, cp(utf8Name));
    findClose(rec);

    fs::create_directories(m_c / "Übersicht");
    EXPECT_EQ(setCurrentDir(cp("C:\\übersicht")), IoOk);
    // The current directory keeps the spelling of the caller, although the folder on the host
    // begins with a capital Ü.
    EXPECT_EQ(currentDir(), cp("C:\\übersicht"));
    EXPECT_EQ(createDir(cp("Größe")), IoOk);
    // The relative name was created in the existing folder and not in a second one spelled with a
    // small ü.
    EXPECT_TRUE(fs::is_directory(m_c / "Übersicht" / "Größe"));
}

TEST_F(Paths, HostNamesOutsideTheCodePageMatchNothing)
{
    // Both characters of the name have no place in CP1252, so each is shown as "?" in a search.
    writeHostFile(m_c / "日本.txt", "");
    SearchRec rec;
    ASSERT_EQ(findFirst("C:\\*.TXT", 0, rec), IoOk);
    EXPECT_EQ(rec.name, "??.txt");
    findClose(rec);
    // The question marks are for display only and cannot be turned back into the host name, so
    // such a file can be listed but not opened.
    EXPECT_FALSE(fileExists("C:\\??.txt"));
}

// ---- Current directory -------------------------------------------------------------------

TEST_F(Paths, ChangingTheCurrentDirectoryAsOnWindows)
{
    // Each row starts from the state the row before left. A drive alone, such as "D:", switches to
    // the folder that drive remembers. A failed step changes neither drive nor folder: after "Q:\"
    // the current directory is still C:\vovovav\KASSE.
    struct Step {
        const char* path;
        int io;
        const char* current;  // after the step
    } steps[] = {
        {"D:\\", IoOk, "D:\\"},
        {"\\SUB", IoOk, "D:\\SUB"},
        {"C:", IoOk, "C:\\"},
        {"vovovav", IoOk, "C:\\vovovav"},
        {"KASSE", IoOk, "C:\\vovovav\\KASSE"},
        {"D:", IoOk, "D:\\SUB"},  // each drive remembers its folder
        {"c:", IoOk, "C:\\vovovav\\KASSE"},
        {"Q:\\", IoPathNotFound, "C:\\vovovav\\KASSE"},
        {"N:\\", IoNotReady, "C:\\vovovav\\KASSE"},
        {"\\NOPE", IoPathNotFound, "C:\\vovovav\\KASSE"},
        {"stamm.dat", IoPathNotFound, "C:\\vovovav\\KASSE"},  // a file is no folder
        {"", IoPathNotFound, "C:\\vovovav\\KASSE"},
        {"..", IoOk, "C:\\vovovav"},
        {"D:..", IoOk, "D:\\"},  // relative to D's own folder
    };
    for (const auto& s : steps) {
        EXPECT_EQ(setCurrentDir(s.path), s.io) << s.path;
        EXPECT_EQ(currentDir(), s.current) << s.path;
    }
    EXPECT_EQ(ioResult(), IoOk) << "setCurrentDir leaves no pending result";
}

TEST_F(Paths, AFolderRemovedUnderTheCurrentDirectoryIsPathNotFound)
{
    ASSERT_EQ(setCurrentDir("C:\\VOVOVAV\\KASSE"), IoOk);
    // Removed behind the program's back, so drive C still remembers a folder that is gone.
    fs::remove_all(m_c / "VOVOVAV" / "KASSE");
    EXPECT_EQ(resolvePath("x.dat").io, IoPathNotFound);
    // "C:" means the remembered folder and fails. "C:\" names the root and is the way back.
    EXPECT_EQ(setCurrentDir("C:"), IoPathNotFound);
    EXPECT_EQ(setCurrentDir("C:\\"), IoOk);
}

// These tests move the working directory of the host, which belongs to the whole process, and let
// the program take it over as its current directory.
class HostWorkingDirectory : public Paths { };

TEST_F(HostWorkingDirectory, BecomesTheCurrentDirectoryOfItsDrive)
{
    fs::current_path(m_c / "VOVOVAV" / "KASSE");
    ASSERT_TRUE(adoptHostWorkingDirectory());
    EXPECT_EQ(currentDir(), "C:\\VOVOVAV\\KASSE");
    // A name without a folder shows that lookups really use the adopted directory, not just that
    // currentDir reports it.
    EXPECT_TRUE(fileExists("stamm.dat"));

    // The second adoption makes D current, but it must not touch what C remembers.
    fs::current_path(m_d);
    ASSERT_TRUE(adoptHostWorkingDirectory());
    EXPECT_EQ(currentDir(), "D:\\");
    EXPECT_TRUE(fileExists("C:stamm.dat")) << "drive C keeps its folder";
}

TEST_F(HostWorkingDirectory, TheInnermostRootWins)
{
    // Maps drive E to a folder that lies inside drive C, so the working directory below belongs to
    // both drives.
    fs::create_directory_symlink(m_c / "VOVOVAV", m_map / "E");
    fs::current_path(m_c / "VOVOVAV" / "KASSE");
    ASSERT_TRUE(adoptHostWorkingDirectory());
    // The root of E lies deeper than that of C, so the result is E:\KASSE and not
    // C:\VOVOVAV\KASSE.
    EXPECT_EQ(currentDir(), "E:\\KASSE");
}

TEST_F(HostWorkingDirectory, UmlautFoldersBecomeCp1252)
{
    fs::create_directories(m_d / "Übersicht");
    fs::current_path(m_d / "Übersicht");
    ASSERT_TRUE(adoptHostWorkingDirectory());
    // The host gives the folder name in UTF-8, and it has to be converted before the program sees
    // it.
    EXPECT_EQ(currentDir(), cp("D:\\Übersicht"));
}

TEST_F(HostWorkingDirectory, OutsideEveryDriveIsRefused)
{
    // Sets a known folder first, so that the last check can show that the refusal left it
    // unchanged.
    ASSERT_EQ(setCurrentDir("D:\\SUB"), IoOk);
    // The folder above the drives is the root of none of them and lies inside none.
    fs::current_path(m_dir);
    EXPECT_FALSE(adoptHostWorkingDirectory());
    EXPECT_EQ(currentDir(), "D:\\SUB");
}

}  // namespace
}  // namespace talvo::platform::test
