// Record files: Pascal results, record arithmetic, the access mode, failure seams and locks held
// by other processes.
#include "platform_fixture.h"

#include <cstring>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

namespace talvo::platform::test {
namespace {

class RecordFiles : public RecordFileTest {
protected:
    // Runs the lock-holder helper on a host file; returns once it holds the lock.
    std::unique_ptr<ChildProcess> holdLock(const char* mode, const fs::path& file)
    {
        auto child = std::make_unique<ChildProcess>(std::vector<std::string>{TALVO_LOCK_HOLDER, mode, file.string()});
        EXPECT_EQ(child->readLine(), "locked");
        return child;
    }
    // What the lock-holder says about taking a lock now: "locked" or "busy".
    static std::string tryLock(const char* mode, const fs::path& file)
    {
        ChildProcess child({TALVO_LOCK_HOLDER, mode, file.string()});
        return child.readLine();
    }
};

TEST_F(RecordFiles, OpeningResults)
{
    struct Case {
        const char* path;
        bool create;  // rewrite instead of reset
        int io;
    } cases[] = {
        {"\\DATA\\ten.dat", false, IoOk},
        {"\\DATA\\missing.dat", false, IoFileNotFound},
        {"\\NOPE\\ten.dat", false, IoPathNotFound},
        {"\\DATA\\FOLDER", false, IoAccessDenied},
        {"\\DATA\\FOLDER", true, IoAccessDenied},
        {"\\NOPE\\new.dat", true, IoPathNotFound},
        {"\\DATA\\new.dat", true, IoOk},
        {"\\", false, IoAccessDenied},
    };
    for (const auto& c : cases) {
        RecordFile f(1);
        f.assign(c.path);
        c.create ? f.rewrite() : f.reset();
        EXPECT_EQ(ioResult(), c.io) << c.path;
        EXPECT_EQ(f.isOpen(), c.io == IoOk) << c.path;
    }
}

// A FIFO without a writer would block open() or the first read for ever; a socket or device is
// no file of records either. Each is refused at once with 5, in both modes and by rewrite, and
// rewrite leaves it as it was.
TEST_F(RecordFiles, OnlyPlainFilesOpen)
{
    ASSERT_EQ(::mkfifo((m_c / "DATA" / "pipe").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (m_c / "DATA" / "sock").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink("pipe", m_c / "DATA" / "link");

    for (const char* path : {"\\DATA\\pipe", "\\DATA\\sock", "\\DATA\\link"}) {
        for (FileMode mode : {FileMode::ReadOnly, FileMode::ReadWrite}) {
            setFileMode(mode);
            RecordFile f(1);
            f.assign(path);
            f.reset();
            EXPECT_EQ(ioResult(), IoAccessDenied) << path;
            EXPECT_FALSE(f.isOpen()) << path;
            f.rewrite();
            EXPECT_EQ(ioResult(), IoAccessDenied) << path;
            EXPECT_FALSE(f.isOpen()) << path;
        }
    }
    EXPECT_TRUE(fs::is_fifo(m_c / "DATA" / "pipe"));
    EXPECT_TRUE(fs::is_socket(m_c / "DATA" / "sock"));
    EXPECT_EQ(fileInUse("\\DATA\\pipe"), IoOk);
    ::close(sock);
}

TEST_F(RecordFiles, RecordArithmetic)
{
    RecordFile f(3);
    f.assign("\\DATA\\ten.dat");
    f.reset();
    ASSERT_EQ(ioResult(), IoOk);
    EXPECT_EQ(f.size(), 3);  // ten bytes: three whole records
    EXPECT_EQ(f.position(), 0);
    EXPECT_FALSE(f.eof());

    char record[3];
    f.seek(2);
    f.read(record);
    EXPECT_EQ(ioResult(), IoOk);
    EXPECT_EQ(std::string(record, 3), "678");
    EXPECT_EQ(f.position(), 3);
    EXPECT_TRUE(f.eof());

    std::memset(record, '-', sizeof record);
    f.read(record);  // only "9" is left
    EXPECT_EQ(ioResult(), IoReadPastEnd);
    EXPECT_EQ(std::string(record, 3), "9--") << "the bytes read stay in the buffer";

    f.seek(1);
    char block[12] = {};  // room for the four records the second read asks for
    std::int64_t done = -1;
    f.blockRead(block, 3, &done);
    EXPECT_EQ(ioResult(), IoOk) << "a short transfer counted by the caller is no error";
    EXPECT_EQ(done, 2);
    EXPECT_EQ(std::string(block, 7), "3456789");

    f.seek(0);
    f.blockRead(block, 4);
    EXPECT_EQ(ioResult(), IoReadPastEnd);

    f.seek(-1);
    EXPECT_EQ(ioResult(), IoNegativeSeek);
}

TEST_F(RecordFiles, WritingGrowsAndRewriteTruncates)
{
    RecordFile f(4);
    f.assign("\\DATA\\ten.dat");
    f.rewrite();
    ASSERT_EQ(ioResult(), IoOk);
    EXPECT_EQ(f.size(), 0);
    f.write("abcd");
    f.blockWrite("efghijkl", 2);
    EXPECT_EQ(ioResult(), IoOk);
    EXPECT_EQ(f.size(), 3);
    EXPECT_EQ(f.position(), 3);
    f.seek(1);
    f.write("EFGH");
    f.seek(5);  // past the end: the gap fills with zeros
    f.write("mnop");
    EXPECT_EQ(f.size(), 6);
    f.close();
    EXPECT_EQ(ioResult(), IoOk);
    EXPECT_EQ(readHostFile(m_c / "DATA" / "ten.dat"), std::string("abcdEFGHijkl") + std::string(8, '\0') + "mnop");
}

// createNew never writes through what the name held: a leftover file, a symbolic link (also one
// leading out of the drive), a hard link or a FIFO is removed and the file made anew, while what
// they pointed at keeps its bytes; a folder is refused.
TEST_F(RecordFiles, CreateNewNeverWritesThroughTheName)
{
    const fs::path letter = m_dir / "brief.txt";  // outside the drive
    writeHostFile(letter, "Liebe Anna");
    writeHostFile(m_c / "DATA" / "other.txt", "mein Text");
    writeHostFile(m_c / "DATA" / "left.neu~", "half");
    fs::create_symlink(m_c / "DATA" / "other.txt", m_c / "DATA" / "soft.neu~");
    fs::create_symlink(letter, m_c / "DATA" / "out.neu~");
    fs::create_hard_link(m_c / "DATA" / "other.txt", m_c / "DATA" / "hard.neu~");
    fs::create_symlink(m_c / "DATA" / "gone", m_c / "DATA" / "dangling.neu~");
    ASSERT_EQ(::mkfifo((m_c / "DATA" / "pipe.neu~").c_str(), 0600), 0);
    struct Case {
        const char* path;
        int io;
    } cases[] = {
        {"\\DATA\\fresh.neu~", IoOk}, {"\\DATA\\LEFT.NEU~", IoOk},        {"\\DATA\\soft.neu~", IoOk},
        {"\\DATA\\out.neu~", IoOk},   {"\\DATA\\hard.neu~", IoOk},        {"\\DATA\\dangling.neu~", IoOk},
        {"\\DATA\\pipe.neu~", IoOk},  {"\\DATA\\FOLDER", IoAccessDenied}, {"\\NOPE\\x.neu~", IoPathNotFound},
    };
    for (const auto& c : cases) {
        RecordFile f(1);
        f.assign(c.path);
        f.createNew();
        ASSERT_EQ(ioResult(), c.io) << c.path;
        if (c.io != IoOk)
            continue;
        f.blockWrite("neu", 3);
        f.close();
        EXPECT_EQ(ioResult(), IoOk) << c.path;
        const Resolved r = resolvePath(c.path);
        EXPECT_FALSE(fs::is_symlink(r.host)) << c.path;
        EXPECT_EQ(readHostFile(r.host), "neu") << c.path;
    }
    EXPECT_EQ(readHostFile(letter), "Liebe Anna");
    EXPECT_EQ(readHostFile(m_c / "DATA" / "other.txt"), "mein Text");
    EXPECT_TRUE(fs::is_directory(m_c / "DATA" / "FOLDER"));
}

TEST_F(RecordFiles, EveryOperationOnAClosedFileGives103)
{
    RecordFile f(4);
    f.assign("\\DATA\\ten.dat");
    char buffer[8] = {};
    std::int64_t done = 7;
    struct Op {
        const char* name;
        std::function<void()> run;
    } ops[] = {
        {"close", [&] { f.close(); }},
        {"read", [&] { f.read(buffer); }},
        {"write", [&] { f.write(buffer); }},
        {"seek", [&] { f.seek(0); }},
        {"size", [&] { f.size(); }},
        {"position", [&] { f.position(); }},
        {"eof", [&] { EXPECT_TRUE(f.eof()); }},
        {"blockRead", [&] { f.blockRead(buffer, 1, &done); }},
        {"blockWrite", [&] { f.blockWrite(buffer, 1, &done); }},
    };
    for (int round = 0; round < 2; ++round) {  // never opened, then opened and closed again
        for (const auto& op : ops) {
            op.run();
            EXPECT_EQ(ioResult(), IoFileNotOpen) << op.name << " round " << round;
        }
        EXPECT_EQ(done, 0);
        f.reset();
        ASSERT_EQ(ioResult(), IoOk);
        f.close();
    }
}

TEST_F(RecordFiles, PendingResultStaysUntilFetched)
{
    RecordFile f(1);
    f.assign("\\DATA\\missing.dat");
    f.reset();  // 2
    f.assign("\\DATA\\ten.dat");
    f.reset();  // success leaves the 2
    EXPECT_TRUE(f.isOpen());
    EXPECT_EQ(ioResult(), IoFileNotFound);
    EXPECT_EQ(ioResult(), IoOk);
    setIoResult(IoWriteFailed);
    setIoResult(IoOk);  // 0 leaves it unchanged
    EXPECT_EQ(ioResult(), IoWriteFailed);
}

TEST_F(RecordFiles, ReadOnlyModeOpensForReadingOnly)
{
    setFileMode(FileMode::ReadOnly);
    EXPECT_EQ(fileMode(), FileMode::ReadOnly);
    RecordFile f(2);
    f.assign("\\DATA\\ten.dat");
    f.reset();
    ASSERT_EQ(ioResult(), IoOk);
    char record[2];
    f.read(record);
    EXPECT_EQ(ioResult(), IoOk);
    f.write("xx");
    EXPECT_EQ(ioResult(), IoAccessDenied);
    f.blockWrite("xx", 1);
    EXPECT_EQ(ioResult(), IoAccessDenied);
    f.close();
    EXPECT_EQ(readHostFile(m_c / "DATA" / "ten.dat"), "0123456789");

    f.rewrite();  // creating is always read/write
    EXPECT_EQ(ioResult(), IoOk);
    f.write("xx");
    EXPECT_EQ(ioResult(), IoOk);
}

// The I/O results of opening a file the host lets its owner only read: for reading and writing,
// then read-only.
std::pair<int, int> openResultsOfAReadOnlyFile(const fs::path& file)
{
    fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace);
    RecordFile f(1);
    f.assign("\\DATA\\ten.dat");
    f.reset();
    const int readWrite = ioResult();
    f.close();
    ioResult();
    setFileMode(FileMode::ReadOnly);
    f.reset();
    const int readOnly = ioResult();
    f.close();
    ioResult();
    return {readWrite, readOnly};
}

// Permissions do not bind the super-user, and the tests run as root in CI: there the case runs in
// a child that has given its test folder to the user "nobody" and become that user, as
// setpriv --reuid=65534 --regid=65534 --clear-groups would make it.
TEST_F(RecordFiles, HostPermissionsGiveAccessDenied)
{
    const fs::path file = m_c / "DATA" / "ten.dat";
    std::pair<int, int> results;
    if (::geteuid() != 0) {
        results = openResultsOfAReadOnlyFile(file);
    } else {
        constexpr uid_t Nobody = 65534;
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            int out[2] = {-1, -1};
            std::error_code ec;
            bool owned = ::chown(m_dir.c_str(), Nobody, Nobody) == 0;
            for (const auto& entry : fs::recursive_directory_iterator(m_dir, ec))
                owned = ::lchown(entry.path().c_str(), Nobody, Nobody) == 0 && owned;
            // Each parent folder must let "nobody" pass.
            for (fs::path p = m_dir.parent_path(); owned && p != p.parent_path(); p = p.parent_path()) {
                struct stat st { };
                owned = ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0;
            }
            if (owned && ::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0
                && ::geteuid() == Nobody) {
                const auto [readWrite, readOnly] = openResultsOfAReadOnlyFile(file);
                out[0] = readWrite;
                out[1] = readOnly;
            }
            const bool written = ::write(pipeFds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out);
            ::_exit(written ? 0 : 1);
        }
        ::close(pipeFds[1]);
        int in[2] = {-1, -1};
        const bool read = ::read(pipeFds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not report";
        ASSERT_NE(in[0], -1) << "the child could not become the user nobody";
        results = {in[0], in[1]};
    }
    EXPECT_EQ(results.first, IoAccessDenied);
    EXPECT_EQ(results.second, IoOk);
}

TEST_F(RecordFiles, NthWriteFails)
{
    RecordFile f(2);
    f.assign("\\DATA\\out.dat");
    f.rewrite();
    ASSERT_EQ(ioResult(), IoOk);
    RecordFile::failNthWrite(2);
    f.write("aa");
    EXPECT_EQ(ioResult(), IoOk);
    f.blockWrite("bbbb", 2);
    EXPECT_EQ(ioResult(), IoWriteFailed);
    f.write("cc");
    EXPECT_EQ(ioResult(), IoOk) << "the seam fires once";
    EXPECT_EQ(f.size(), 2);

    RecordFile::failNthWrite(1, IoAccessDenied);
    f.write("dd");
    EXPECT_EQ(ioResult(), IoAccessDenied);
    f.close();
    EXPECT_EQ(readHostFile(m_c / "DATA" / "out.dat"), "aacc");
}

TEST_F(RecordFiles, NthReadFails)
{
    RecordFile f(2);
    f.assign("\\DATA\\ten.dat");
    f.reset();
    RecordFile::failNthRead(1);
    char record[2] = {'-', '-'};
    f.read(record);
    EXPECT_EQ(ioResult(), IoReadPastEnd);
    EXPECT_EQ(f.position(), 0) << "a failed read moves nothing";
    RecordFile::failNthRead(2, 23);
    f.read(record);
    EXPECT_EQ(ioResult(), IoOk);
    std::int64_t done = 9;
    f.blockRead(record, 1, &done);
    EXPECT_EQ(ioResult(), 23);
    EXPECT_EQ(done, 0);
}

TEST_F(RecordFiles, AFullDiskGives101)
{
    // A file-size limit of 0 makes the host refuse every write the way a full disk does (a
    // device such as /dev/full is no plain file and does not open).
    struct rlimit before { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    RecordFile f(4);
    f.assign("\\DATA\\full");
    f.rewrite();
    ASSERT_EQ(ioResult(), IoOk);
    struct rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    f.write("abcd");
    EXPECT_EQ(ioResult(), IoWriteFailed);
    std::int64_t done = 5;
    f.blockWrite("abcdefgh", 2, &done);
    EXPECT_EQ(done, 0);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
}

// ---- Locks -----------------------------------------------------------------------------------

TEST_F(RecordFiles, AFileAnotherProcessHoldsGives32)
{
    fs::path host = m_c / "DATA" / "ten.dat";
    struct Case {
        const char* holder;  // lock-holder mode
        FileMode mode;
        bool create;
        int io;
    } cases[] = {
        {"write", FileMode::ReadOnly, false, IoSharingViolation},
        {"write", FileMode::ReadWrite, false, IoSharingViolation},
        {"write", FileMode::ReadWrite, true, IoSharingViolation},
        {"read", FileMode::ReadOnly, false, IoOk},
        {"read", FileMode::ReadWrite, false, IoSharingViolation},
        {"read", FileMode::ReadWrite, true, IoSharingViolation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.holder) + (c.mode == FileMode::ReadOnly ? ", read-only, " : ", read/write, ")
                     + (c.create ? "rewrite" : "reset"));
        auto holder = holdLock(c.holder, host);
        setFileMode(c.mode);
        RecordFile f(1);
        f.assign("\\DATA\\TEN.DAT");
        c.create ? f.rewrite() : f.reset();
        EXPECT_EQ(ioResult(), c.io) << c.holder << " / " << (c.create ? "rewrite" : "reset");
        EXPECT_EQ(f.isOpen(), c.io == IoOk);
        EXPECT_EQ(readHostFile(host), "0123456789") << "nothing truncated";
        f.close();
        ioResult();
        EXPECT_EQ(holder->finish(), 0);
    }
    setFileMode(FileMode::ReadWrite);
    RecordFile f(1);
    f.assign("\\DATA\\ten.dat");
    f.rewrite();
    EXPECT_EQ(ioResult(), IoOk) << "free again once the holder ended";
}

TEST_F(RecordFiles, OpenFilesAreHeldAgainstOtherProcesses)
{
    fs::path host = m_c / "DATA" / "ten.dat";
    RecordFile f(1);
    f.assign("\\DATA\\ten.dat");
    setFileMode(FileMode::ReadOnly);
    f.reset();
    EXPECT_EQ(tryLock("read", host), "locked");
    EXPECT_EQ(tryLock("write", host), "busy");
    setFileMode(FileMode::ReadWrite);
    f.reset();
    EXPECT_EQ(tryLock("read", host), "busy");
    f.close();
    EXPECT_EQ(tryLock("write", host), "locked");
}

TEST_F(RecordFiles, OneProcessNeverConflictsWithItselfAndKeepsItsLocks)
{
    fs::path host = m_c / "DATA" / "ten.dat";
    RecordFile writer(1), reader(1), other(1);
    writer.assign("\\DATA\\ten.dat");
    reader.assign("\\data\\TEN.dat");
    other.assign("C:\\DATA\\ten.dat");

    setFileMode(FileMode::ReadOnly);
    reader.reset();
    setFileMode(FileMode::ReadWrite);
    writer.reset();
    other.rewrite();
    EXPECT_EQ(ioResult(), IoOk);
    EXPECT_EQ(tryLock("read", host), "busy");

    other.close();  // closing one must not drop what the others hold
    EXPECT_EQ(tryLock("read", host), "busy");
    writer.close();  // only a reader is left: other readers may come in
    EXPECT_EQ(tryLock("read", host), "locked");
    EXPECT_EQ(tryLock("write", host), "busy");
    reader.close();
    EXPECT_EQ(tryLock("write", host), "locked");
}

TEST_F(RecordFiles, AFailedUpgradeKeepsTheSharedLock)
{
    fs::path host = m_c / "DATA" / "ten.dat";
    RecordFile reader(1), writer(1);
    reader.assign("\\DATA\\ten.dat");
    writer.assign("\\DATA\\ten.dat");
    setFileMode(FileMode::ReadOnly);
    reader.reset();
    {
        auto holder = holdLock("read", host);
        setFileMode(FileMode::ReadWrite);
        writer.reset();
        EXPECT_EQ(ioResult(), IoSharingViolation);
        EXPECT_EQ(holder->finish(), 0);
    }
    EXPECT_TRUE(reader.isOpen());
    EXPECT_EQ(tryLock("write", host), "busy");
    reader.close();
    EXPECT_EQ(tryLock("write", host), "locked");
}

}  // namespace
}  // namespace talvo::platform::test
