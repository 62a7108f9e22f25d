// The drive map: loading it, the states of its drives and what file operations make of them.
#include "platform_fixture.h"

#include <cstdlib>
#include <optional>

namespace talvo::platform::test {
namespace {

// ---- Loading the map ---------------------------------------------------------------------

class DriveMapLoading : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // Stays nullopt if the variable was not set, and TearDown then removes whatever the test
        // has set.
        if (const char* v = std::getenv("TALVO_DRIVES"))
            m_savedEnv = v;
    }
    void TearDown() override
    {
        if (m_savedEnv) {
            ::setenv("TALVO_DRIVES", m_savedEnv->c_str(), 1);
        } else {
            ::unsetenv("TALVO_DRIVES");
        }
        PlatformTest::TearDown();
    }
    std::optional<std::string> m_savedEnv;
};

TEST_F(DriveMapLoading, RefusesAnUnusableVariableWithAMessageNamingIt)
{
    writeHostFile(m_dir / "plain-file", "x");
    struct Case {
        const char* what;
        std::optional<std::string> value;  // nullopt: unset (the default map then applies)
    } cases[] = {
        {"missing folder", (m_dir / "nowhere").string()},
        {"a file", (m_dir / "plain-file").string()},
    };
    for (const auto& c : cases) {
        if (c.value) {
            ::setenv("TALVO_DRIVES", c.value->c_str(), 1);
        } else {
            ::unsetenv("TALVO_DRIVES");
        }
        std::string error;
        EXPECT_FALSE(loadDriveMap(&error)) << c.what;
        EXPECT_NE(error.find("TALVO_DRIVES"), std::string::npos) << c.what << ": " << error;
        // A failed load must not leave a half-filled map behind.
        EXPECT_EQ(driveInfo('C').state, DriveState::Absent) << c.what;
    }
}

TEST_F(DriveMapLoading, AFolderNamedByTheVariableIsTheMap)
{
    fs::path root = addDrive('C');
    ::setenv("TALVO_DRIVES", m_map.c_str(), 1);
    std::string error;
    ASSERT_TRUE(loadDriveMap(&error)) << error;
    // The folder is reported as it was given, while the root of a drive comes back in canonical
    // form, as the check of C below shows.
    EXPECT_EQ(driveMapFolder(), m_map);
    EXPECT_EQ(driveInfo('C').state, DriveState::Ready);
    EXPECT_EQ(driveInfo('C').root, fs::canonical(root));
    EXPECT_EQ(currentDir(), "C:\\");
}

TEST_F(DriveMapLoading, AFolderGivenDirectlyAlsoNamesTheVariableOnFailure)
{
    std::string error;
    EXPECT_FALSE(loadDriveMap(m_dir / "nowhere", &error));
    EXPECT_NE(error.find("TALVO_DRIVES"), std::string::npos) << error;
    EXPECT_FALSE(loadDriveMap(m_dir / "nowhere", nullptr));  // no message wanted: no crash
}

// ---- Drive states --------------------------------------------------------------------------

enum class Layout { Folder, LowerCaseEntry, NoMedium, NoEntry, EntryIsAFile, ReadOnly, ReadOnlyLowerMarker, Fault };

struct StateCase {
    // Becomes part of the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    Layout layout;
    DriveState state;
    int createResult;  // rewrite of a new file; -1: a probe throws HardwareFault, any other file gets 31
    int searchResult;  // findFirst "*.*" on the empty root
    int createDirResult;
};

class DriveStates : public PlatformTest, public ::testing::WithParamInterface<StateCase> {
protected:
    // Builds one drive in the map folder: an entry for the letter, if any, and marker files that
    // change its state. NoEntry does nothing, which is what makes the letter Absent.
    void makeDrive(char letter, Layout layout)
    {
        switch (layout) {
        case Layout::Folder:
            addDrive(letter);
            break;
        case Layout::LowerCaseEntry:
            addDrive(letter, false);
            break;
        case Layout::NoMedium:
            addDriveWithoutMedium(letter);
            break;
        case Layout::NoEntry:
            break;
        case Layout::EntryIsAFile:
            // A plain file where a folder is expected. The letter still counts as present, so the
            // state is NoMedium and not Absent.
            writeHostFile(m_map / std::string(1, letter), "");
            break;
        case Layout::ReadOnly:
            addDrive(letter), addMarker(letter, ".readonly");
            break;
        case Layout::ReadOnlyLowerMarker:
            // The marker is made with the small letter while the drive has the capital one; it
            // must work all the same.
            addDrive(letter), addMarker(static_cast<char>(std::tolower(letter)), ".readonly");
            break;
        case Layout::Fault:
            addDrive(letter), addMarker(letter, ".fault");
            break;
        }
    }
};

TEST_P(DriveStates, StateAndResults)
{
    const StateCase& c = GetParam();
    makeDrive('E', c.layout);
    EXPECT_EQ(driveInfo('E').state, c.state);
    EXPECT_EQ(driveInfo('e').state, c.state);

    SearchRec rec;
    // Comes before createDir because the root has to be empty. IoFileNotFound on an empty root
    // also means that neither "." nor ".." is reported there.
    EXPECT_EQ(findFirst("E:\\*.*", AttrAnyFile, rec), c.searchResult);
    findClose(rec);
    EXPECT_EQ(createDir("E:\\NEU"), c.createDirResult);
    EXPECT_EQ(ioResult(), IoOk) << "createDir and findFirst leave no pending result";

    RecordFile probe(128);
    // Without a backslash the name is relative to the current folder of E. The absolute form is
    // tried further down.
    probe.assign("E:xxx");
    // The negative value marks the faulty drive, where the outcome depends on the file: an
    // ordinary one gets a result code, one that asked for faults gets an exception.
    if (c.createResult < 0) {
        RecordFile plain(128);
        plain.assign("E:xxx");
        plain.rewrite();
        EXPECT_EQ(ioResult(), IoGeneralFailure) << "only a probe raises the fault";
        plain.reset();
        EXPECT_EQ(ioResult(), IoGeneralFailure);
        EXPECT_FALSE(plain.isOpen());
        probe.setRaiseHardwareFaults(true);
        try {
            probe.rewrite();
            // Reached just when rewrite() returns normally, which would mean the fault was
            // swallowed.
            ADD_FAILURE() << "no hardware fault raised";
        } catch (const HardwareFault& fault) {
            EXPECT_EQ(fault.drive, 'E');
        }
        probe.assign("E:\\xxx");
        EXPECT_THROW(probe.reset(), HardwareFault);
        // The exception must leave the file closed, or the object would claim a handle it never
        // got.
        EXPECT_FALSE(probe.isOpen());
    } else {
        probe.rewrite();
        EXPECT_EQ(ioResult(), c.createResult);
        EXPECT_EQ(probe.isOpen(), c.createResult == IoOk);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriveStates,
    ::testing::Values(
        StateCase{"Folder", Layout::Folder, DriveState::Ready, IoOk, IoFileNotFound, IoOk},
        StateCase{"LowerCaseEntry", Layout::LowerCaseEntry, DriveState::Ready, IoOk, IoFileNotFound, IoOk},
        StateCase{"NoMedium", Layout::NoMedium, DriveState::NoMedium, IoNotReady, IoNotReady, IoNotReady},
        StateCase{"NoEntry", Layout::NoEntry, DriveState::Absent, IoPathNotFound, IoPathNotFound, IoPathNotFound},
        StateCase{"EntryIsAFile", Layout::EntryIsAFile, DriveState::NoMedium, IoNotReady, IoNotReady, IoNotReady},
        StateCase{"ReadOnly", Layout::ReadOnly, DriveState::WriteProtected, IoWriteProtected, IoFileNotFound,
                  IoWriteProtected},
        StateCase{"ReadOnlyLowerMarker", Layout::ReadOnlyLowerMarker, DriveState::WriteProtected, IoWriteProtected,
                  IoFileNotFound, IoWriteProtected},
        StateCase{"Fault", Layout::Fault, DriveState::Faulty, -1, IoNotReady, IoNotReady}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformTest, LettersOutsideTheAlphabetAreNoDrives)
{
    addDrive('C');
    // '@' and '[' are the direct neighbours of 'A' and 'Z' in ASCII and catch a range check that
    // is off by one. NUL is no drive here, although diskFree(0) means the current drive.
    for (char c : {'1', '@', '[', ':', '\0'})
        EXPECT_EQ(driveInfo(c).state, DriveState::Absent) << int(c);
}

TEST_F(PlatformTest, AMediumTakenOutWhileRunningIsNoticed)
{
    fs::path root = addDrive('D');
    ASSERT_EQ(setCurrentDir("D:\\"), IoOk);
    // Moves the folder away behind the back of the loaded map; no reload follows, so the state
    // must be read from the host again.
    fs::rename(root, m_dir / "elsewhere");
    EXPECT_EQ(driveInfo('D').state, DriveState::NoMedium);
    RecordFile f;
    // The name has no drive letter and so goes to the current drive D. The result must be "not
    // ready", with no other drive taken instead.
    f.assign("\\x.dat");
    f.rewrite();
    EXPECT_EQ(ioResult(), IoNotReady);
}

TEST_F(PlatformTest, WriteProtectedMediumLetsReadsPass)
{
    fs::path root = addDrive('A');
    // Eight bytes are two records of four, so the read below gets a full record.
    writeHostFile(root / "set.001", std::string(8, 'x'));
    addMarker('A', ".readonly");

    RecordFile f(4);
    f.assign("A:\\SET.001");
    // The mode counts at the moment of reset(), so it has to be set first.
    setFileMode(FileMode::ReadOnly);
    f.reset();
    ASSERT_EQ(ioResult(), IoOk);
    char record[4];
    f.read(record);
    EXPECT_EQ(ioResult(), IoOk);
    f.write(record);
    // This refusal comes from the file having been opened for reading. The drive's own protection
    // shows further down as IoWriteProtected, when reset() asks for write access.
    EXPECT_EQ(ioResult(), IoAccessDenied);
    f.close();

    setFileMode(FileMode::ReadWrite);
    f.reset();
    EXPECT_EQ(ioResult(), IoWriteProtected);
    EXPECT_FALSE(deleteFile("A:\\SET.001"));
    EXPECT_TRUE(fileExists("A:\\SET.001"));
    // Read past the platform layer, to prove that the refused write and delete left the host file
    // untouched.
    EXPECT_EQ(readHostFile(root / "set.001"), std::string(8, 'x'));
}

// ---- Free space --------------------------------------------------------------------------

TEST_F(PlatformTest, FreeSpaceMarkerOverridesTheRealValue)
{
    // Blanks and a line end around the number are accepted, but "12x" is refused as a whole and
    // not read as 12. 123456789012 does not fit in 32 bits, so a narrower type on the way would
    // show.
    struct Case {
        const char* content;
        std::int64_t expected;
    } cases[] = {
        {"7999999", 7999999}, {"8000000\n", 8000000}, {" 123456789012 ", 123456789012}, {"-1", -1}, {"0", 0},
        {"lots", -1},  // unreadable: undeterminable
        {"12x", -1},
    };
    addDrive('C');
    for (const auto& c : cases) {
        // The small letter is used on purpose: the marker must apply to drive C whichever case
        // names it.
        addMarker('c', ".free", c.content);
        EXPECT_EQ(diskFree('C'), c.expected) << c.content;
        EXPECT_EQ(diskFree('c'), c.expected) << c.content;
    }
}

TEST_F(PlatformTest, FreeSpaceOfDrivesWithoutMarker)
{
    addDrive('C');
    addDriveWithoutMedium('N');
    addDrive('F');
    addMarker('F', ".fault");
    EXPECT_GT(diskFree('C'), 0);
    // No medium, no drive and a faulty drive all give -1, so a caller cannot take them for a full
    // disk, which is 0.
    EXPECT_EQ(diskFree('N'), -1);
    EXPECT_EQ(diskFree('Q'), -1);
    EXPECT_EQ(diskFree('F'), -1);
}

TEST_F(PlatformTest, FreeSpaceOfTheCurrentDriveAndTheSeam)
{
    addDrive('C');
    addDrive('D');
    addMarker('D', ".free", "4096");
    ASSERT_EQ(setCurrentDir("D:\\"), IoOk);
    EXPECT_EQ(diskFree(0), 4096);
    EXPECT_EQ(diskFree(), 4096);

    std::string asked;
    // The function gets the letter already resolved and in upper case: 0 arrives as D, the current
    // drive, and 'c' as C, so asked ends as "DC". Its answer of 5 wins over the marker's 4096.
    setDiskFreeOverride([&](char letter) {
        asked += letter;
        return letter == 'D' ? std::int64_t{5} : std::int64_t{-1};
    });
    EXPECT_EQ(diskFree(0), 5);
    EXPECT_EQ(diskFree('c'), -1);
    EXPECT_EQ(asked, "DC");
    // An empty function switches the override off. This has to happen before the test ends,
    // because the lambda refers to the local variable asked.
    setDiskFreeOverride({});
    EXPECT_EQ(diskFree('D'), 4096);
}

}  // namespace
}  // namespace talvo::platform::test
