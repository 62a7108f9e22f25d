// The fault seams that tests use to prove the installer safe (failed, short and killed reads,
// writes and renames, armed in-process or through TALVO_FAULT), renames, and host read errors.
#include "platform_fixture.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace talvo::platform::test {
namespace {

class Faults : public RecordFileTest {
protected:
    void TearDown() override
    {
        disarmFaults();
        RecordFileTest::TearDown();
    }

    // Runs `body` in a child process; returns the signal that ended it (0 when it exited).
    static int signalOfChild(const std::function<void()>& body)
    {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            body();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
};

TEST_F(Faults, AShortWriteMovesHalfAndReportsOnlyWhenNoCountWasAsked)
{
    RecordFile f(1);
    f.assign("\\DATA\\out.dat");
    f.rewrite();
    armFault(FaultOp::Write, 2, FaultAction::Short);
    std::int64_t done = -1;
    f.blockWrite("abcd", 4, &done);
    EXPECT_EQ(done, 4);
    f.blockWrite("efghij", 6, &done);
    EXPECT_EQ(done, 3) << "a full disk: fewer bytes";
    EXPECT_EQ(ioResult(), IoOk) << "and no result";
    armFault(FaultOp::Write, 1, FaultAction::Short);
    f.blockWrite("klmn", 4);
    EXPECT_EQ(ioResult(), IoWriteFailed) << "without a count a short write is an error";
    f.close();
    EXPECT_EQ(readHostFile(m_c / "DATA" / "out.dat"), "abcdefgkl");
}

TEST_F(Faults, KillEndsTheProcessHalfWayThroughAWriteOrBeforeARename)
{
    const int writeSignal = signalOfChild([] {
        RecordFile f(1);
        f.assign("\\DATA\\torn.dat");
        f.rewrite();
        armFault(FaultOp::Write, 2, FaultAction::Kill);
        f.blockWrite("1234", 4);
        f.blockWrite("5678", 4);
        f.blockWrite("9999", 4);
    });
    EXPECT_EQ(writeSignal, SIGKILL);
    EXPECT_EQ(readHostFile(m_c / "DATA" / "torn.dat"), "123456");

    writeHostFile(m_c / "DATA" / "a.dat", "a");
    writeHostFile(m_c / "DATA" / "b.dat", "b");
    const int renameSignal = signalOfChild([] {
        armFault(FaultOp::Rename, 1, FaultAction::Kill);
        renameFile("\\DATA\\a.dat", "\\DATA\\b.dat");
    });
    EXPECT_EQ(renameSignal, SIGKILL);
    EXPECT_EQ(readHostFile(m_c / "DATA" / "a.dat"), "a");
    EXPECT_EQ(readHostFile(m_c / "DATA" / "b.dat"), "b");
}

TEST_F(Faults, EnvironmentTextsArmTheSeams)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"write:17:101", true},
        {"read:5:30", true},
        {"kill-write:23", true},
        {"kill-rename:3", true},
        {"short-write:4", true},
        {"rename:2:5", true},
        {"write:1,read:2", true},
        {"", true},
        {"write", false},
        {"write:0", false},
        {"write:x", false},
        {"short-read:1", false},
        {"kill-write:2:101", false},
        {"write:3:0", false},
        {"append:1", false},
        {"write:1,bogus", false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(armFaultsFromText(c.text, &error), c.ok) << c.text;
        EXPECT_EQ(error.empty(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(error.find("TALVO_FAULT"), std::string::npos) << error;
        }
        disarmFaults();
    }

    ::setenv("TALVO_FAULT", "read:2:21,rename:1:19", 1);
    std::string error;
    ASSERT_TRUE(armFaultsFromEnvironment(&error)) << error;
    ::unsetenv("TALVO_FAULT");
    RecordFile f(1);
    f.assign("\\DATA\\ten.dat");
    f.reset();
    char bytes[2];
    f.blockRead(bytes, 2);
    EXPECT_EQ(ioResult(), IoOk);
    f.blockRead(bytes, 2);
    EXPECT_EQ(ioResult(), IoNotReady);
    f.close();
    EXPECT_EQ(renameFile("\\DATA\\ten.dat", "\\DATA\\eleven.dat"), IoWriteProtected);
    EXPECT_TRUE(fs::exists(m_c / "DATA" / "ten.dat"));
    EXPECT_EQ(renameFile("\\DATA\\ten.dat", "\\DATA\\eleven.dat"), IoOk) << "the seam fires once";
}

TEST_F(Faults, OperationsAreCounted)
{
    resetOperationCounts();
    RecordFile f(1);
    f.assign("\\DATA\\ten.dat");
    f.reset();
    char bytes[3];
    f.read(bytes);
    f.blockRead(bytes, 3);
    f.blockWrite("x", 1);  // read/write file: counted
    ioResult();
    f.close();
    renameFile("\\DATA\\ten.dat", "\\DATA\\nine.dat");
    const OperationCounts counts = operationCounts();
    EXPECT_EQ(counts.reads, 2);
    EXPECT_EQ(counts.writes, 1);
    EXPECT_EQ(counts.renames, 1);
}

// An exchange swaps two files in one step (both names always hold a whole file), a second one
// swaps them back; it refuses what a rename refuses and counts as a rename for the seams.
TEST_F(Faults, ExchangeResults)
{
    addDrive('E');
    writeHostFile(m_c / "DATA" / "new.dat", "new");
    writeHostFile(m_c / "DATA" / "OLD.DAT", "old");
    writeHostFile(m_dir / "disk-E" / "e.dat", "e");
    struct Case {
        const char* first;
        const char* second;
        int io;
    } cases[] = {
        {"\\DATA\\missing.dat", "\\DATA\\new.dat", IoFileNotFound},
        {"\\DATA\\new.dat", "\\DATA\\missing.dat", IoFileNotFound},
        {"\\DATA\\new.dat", "\\DATA\\FOLDER", IoAccessDenied},
        {"\\DATA\\new.dat", "E:\\e.dat", IoNotSameDevice},
        {"\\DATA\\new.dat", "\\data\\old.dat", IoOk},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exchangeFiles(c.first, c.second), c.io) << c.first << " <-> " << c.second;
    EXPECT_EQ(readHostFile(m_c / "DATA" / "OLD.DAT"), "new");
    EXPECT_EQ(readHostFile(m_c / "DATA" / "new.dat"), "old");
    resetOperationCounts();
    armFault(FaultOp::Rename, 1, FaultAction::Fail, IoAccessDenied);
    EXPECT_EQ(exchangeFiles("\\DATA\\new.dat", "\\DATA\\OLD.DAT"), IoAccessDenied);
    EXPECT_EQ(exchangeFiles("\\DATA\\new.dat", "\\DATA\\OLD.DAT"), IoOk);
    EXPECT_EQ(operationCounts().renames, 2);
    EXPECT_EQ(readHostFile(m_c / "DATA" / "OLD.DAT"), "old") << "swapped back";
    EXPECT_EQ(ioResult(), IoOk);
}

TEST_F(Faults, RenameResults)
{
    addDrive('E');
    writeHostFile(m_c / "DATA" / "new.dat", "new");
    writeHostFile(m_c / "DATA" / "OLD.DAT", "old");
    struct Case {
        const char* from;
        const char* to;
        int io;
    } cases[] = {
        {"\\DATA\\missing.dat", "\\DATA\\x.dat", IoFileNotFound},
        {"\\NOPE\\new.dat", "\\DATA\\x.dat", IoPathNotFound},
        {"\\DATA\\new.dat", "\\NOPE\\x.dat", IoPathNotFound},
        {"\\DATA\\new.dat", "\\DATA\\FOLDER", IoAccessDenied},
        {"\\DATA\\FOLDER", "\\DATA\\x.dat", IoAccessDenied},
        {"\\DATA\\new.dat", "E:\\x.dat", IoNotSameDevice},
        {"\\DATA\\new.dat", "\\data\\old.dat", IoOk},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renameFile(c.from, c.to), c.io) << c.from << " -> " << c.to;
    EXPECT_EQ(readHostFile(m_c / "DATA" / "OLD.DAT"), "new") << "replaced under its own spelling";
    EXPECT_FALSE(fs::exists(m_c / "DATA" / "new.dat"));
    EXPECT_EQ(ioResult(), IoOk) << "renames leave no pending result";

    addMarker('E', ".readonly");
    writeHostFile(m_dir / "disk-E" / "a.dat", "a");
    EXPECT_EQ(renameFile("E:\\a.dat", "E:\\b.dat"), IoWriteProtected);
    addDrive('F');
    addMarker('F', ".fault");
    EXPECT_EQ(renameFile("F:\\a.dat", "F:\\b.dat"), IoGeneralFailure);
}

TEST_F(Faults, ARenameOverAFileHeldElsewhereGives32)
{
    writeHostFile(m_c / "DATA" / "new.dat", "new");
    const fs::path held = m_c / "DATA" / "ten.dat";
    {
        ChildProcess holder({TALVO_LOCK_HOLDER, "read", held.string()});
        ASSERT_EQ(holder.readLine(), "locked");
        EXPECT_EQ(fileInUse("\\DATA\\ten.dat"), IoSharingViolation);
        EXPECT_EQ(renameFile("\\DATA\\new.dat", "\\DATA\\ten.dat"), IoSharingViolation);
        EXPECT_EQ(readHostFile(held), "0123456789");
        EXPECT_EQ(holder.finish(), 0);
    }
    // A file this process holds is no obstacle, and asking must not drop our own lock.
    RecordFile mine(1);
    mine.assign("\\DATA\\ten.dat");
    mine.reset();
    EXPECT_EQ(fileInUse("\\DATA\\ten.dat"), IoOk);
    ChildProcess probe({TALVO_LOCK_HOLDER, "write", held.string()});
    EXPECT_EQ(probe.readLine(), "busy");
    probe.finish();
    EXPECT_EQ(fileInUse("\\DATA\\missing.dat"), IoOk);
}

TEST_F(Faults, AHostReadErrorIsAReadFaultNotTheEnd)
{
    // Reading the start of a process's memory file fails with EIO: the page is not mapped.
    fs::create_directory_symlink("/proc/self", m_map / "P");
    RecordFile f(16);
    setFileMode(FileMode::ReadOnly);
    f.assign("P:\\mem");
    f.reset();
    if (ioResult() != IoOk)
        GTEST_SKIP() << "no readable /proc/self/mem";
    char record[16];
    f.read(record);
    EXPECT_EQ(ioResult(), IoReadFault);
    std::int64_t done = 9;
    f.blockRead(record, 1, &done);
    EXPECT_EQ(ioResult(), IoReadFault) << "also when the count was asked for";
    EXPECT_EQ(done, 0);
}

TEST_F(Faults, FlushNeedsAnOpenFile)
{
    RecordFile f(1);
    f.assign("\\DATA\\ten.dat");
    f.flush();
    EXPECT_EQ(ioResult(), IoFileNotOpen);
    f.reset();
    f.flush();
    EXPECT_EQ(ioResult(), IoOk);
}

}  // namespace
}  // namespace talvo::platform::test
