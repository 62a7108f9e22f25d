// Files of fixed-size records with Pascal-style results, and the advisory locks that make a
// file held by another process visible as 32.
#include "platform/internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace talvo::platform {

using namespace detail;

namespace {

FileMode& processFileMode()
{
    static FileMode mode = FileMode::ReadWrite;
    return mode;
}

// ---- Locks ---------------------------------------------------------------------------------
//
// POSIX record locks belong to the process and vanish when *any* descriptor of the file is
// closed. So every descriptor of a locked file is kept here until the last user of that file
// in this process closes it; only then are the descriptors closed (and the lock dropped).

using FileKey = std::pair<dev_t, ino_t>;

struct LockedFile {
    std::vector<int> fds;
    int readers = 0;
    int writers = 0;
};

std::map<FileKey, LockedFile>& lockedFiles()
{
    static auto* files = new std::map<FileKey, LockedFile>;  // outlives record files in static storage
    return *files;
}

// 0 on success; 32 when another process holds a conflicting lock. File systems without lock
// support count as success: the lock is a courtesy, not a condition for using the file.
int setLock(int fd, short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, including what is appended later
    if (::fcntl(fd, F_SETLK, &fl) == 0) return IoOk;
    if (errno == EAGAIN || errno == EACCES) return IoSharingViolation;
    return IoOk;
}

// Takes the lock for a newly opened descriptor. On success the descriptor belongs to the
// registry. On failure it is closed when that is safe, else kept until the file's last close.
int acquireLock(int fd, bool writer, FileKey& key)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return ioFromErrno(err);
    }
    key = {st.st_dev, st.st_ino};
    auto& files = lockedFiles();
    auto it = files.find(key);
    if (it == files.end()) {
        int io = setLock(fd, writer ? F_WRLCK : F_RDLCK);
        if (io != IoOk) {
            ::close(fd);
            return io;
        }
        LockedFile& entry = files[key];
        entry.fds.push_back(fd);
        (writer ? entry.writers : entry.readers)++;
        return IoOk;
    }
    LockedFile& entry = it->second;
    entry.fds.push_back(fd);  // closing it would drop the lock the other users rely on
    if (writer && entry.writers == 0) {
        int io = setLock(fd, F_WRLCK);  // a failed upgrade keeps the shared lock
        if (io != IoOk) return io;
    }
    (writer ? entry.writers : entry.readers)++;
    return IoOk;
}

void releaseLock(const FileKey& key, bool writer)
{
    auto& files = lockedFiles();
    auto it = files.find(key);
    if (it == files.end()) return;
    LockedFile& entry = it->second;
    (writer ? entry.writers : entry.readers)--;
    if (entry.readers + entry.writers <= 0) {
        for (int fd : entry.fds) ::close(fd);
        files.erase(it);
    } else if (writer && entry.writers == 0) {
        setLock(entry.fds.front(), F_RDLCK);  // only readers remain: let other readers in
    }
}

// ---- Failure seams -------------------------------------------------------------------------

struct FailSeam {
    int countdown = 0;
    int code = 0;
    // True when this operation is the one that must fail.
    bool fires()
    {
        if (countdown <= 0) return false;
        return --countdown == 0;
    }
};

FailSeam& writeSeam()
{
    static FailSeam seam;
    return seam;
}

FailSeam& readSeam()
{
    static FailSeam seam;
    return seam;
}

}  // namespace

void setFileMode(FileMode mode) { processFileMode() = mode; }
FileMode fileMode() { return processFileMode(); }

struct RecordFile::Impl {
    std::uint32_t m_recordSize = 128;
    std::string m_path;
    int m_fd = -1;
    bool m_writable = false;
    bool m_writer = false;  // holds the exclusive lock
    FileKey m_key{};
    std::int64_t m_pos = 0;  // in bytes

    void release()
    {
        if (m_fd < 0) return;
        releaseLock(m_key, m_writer);
        m_fd = -1;
        m_pos = 0;
    }

    // Reads up to `bytes` at the position; returns the count read or -1.
    std::int64_t readBytes(void* buffer, std::int64_t bytes)
    {
        std::int64_t done = 0;
        auto* out = static_cast<char*>(buffer);
        while (done < bytes) {
            ssize_t n = ::pread(m_fd, out + done, static_cast<std::size_t>(bytes - done), m_pos + done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return done > 0 ? done : -1;
            if (n == 0) break;
            done += n;
        }
        m_pos += done;
        return done;
    }

    std::int64_t writeBytes(const void* buffer, std::int64_t bytes)
    {
        std::int64_t done = 0;
        const auto* in = static_cast<const char*>(buffer);
        while (done < bytes) {
            ssize_t n = ::pwrite(m_fd, in + done, static_cast<std::size_t>(bytes - done), m_pos + done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        m_pos += done;
        return done;
    }

    // Common checks of a transfer; false (with the result left) when it must not go on.
    bool mayTransfer(bool writing)
    {
        if (m_fd < 0) {
            setIoResult(IoFileNotOpen);
            return false;
        }
        if (writing && !m_writable) {
            setIoResult(IoAccessDenied);
            return false;
        }
        FailSeam& seam = writing ? writeSeam() : readSeam();
        if (seam.fires()) {
            setIoResult(seam.code);
            return false;
        }
        return true;
    }
};

RecordFile::RecordFile(std::uint32_t recordSize) : m_impl(new Impl)
{
    m_impl->m_recordSize = recordSize == 0 ? 1 : recordSize;
}

RecordFile::~RecordFile()
{
    m_impl->release();
    delete m_impl;
}

void RecordFile::assign(std::string_view path)
{
    m_impl->release();
    m_impl->m_path = std::string(path);
}

void RecordFile::setRecordSize(std::uint32_t recordSize)
{
    if (m_impl->m_fd < 0) m_impl->m_recordSize = recordSize == 0 ? 1 : recordSize;
}

std::uint32_t RecordFile::recordSize() const { return m_impl->m_recordSize; }
const std::string& RecordFile::path() const { return m_impl->m_path; }
bool RecordFile::isOpen() const { return m_impl->m_fd >= 0; }

void RecordFile::reset()
{
    m_impl->release();
    char drive = driveOf(m_impl->m_path);
    if (driveInfo(drive).state == DriveState::Faulty) throw HardwareFault{drive};
    HostLookup found = lookupPath(m_impl->m_path);
    if (found.io != IoOk) return setIoResult(found.io);
    if (!found.exists) return setIoResult(IoFileNotFound);
    if (found.isDir) return setIoResult(IoAccessDenied);
    bool readWrite = fileMode() == FileMode::ReadWrite;
    if (readWrite && found.state == DriveState::WriteProtected) return setIoResult(IoWriteProtected);
    int fd = ::open(found.host.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return setIoResult(ioFromErrno(errno));
    FileKey key;
    int io = acquireLock(fd, readWrite, key);
    if (io != IoOk) return setIoResult(io);
    m_impl->m_fd = fd;
    m_impl->m_key = key;
    m_impl->m_writable = m_impl->m_writer = readWrite;
    m_impl->m_pos = 0;
}

void RecordFile::rewrite()
{
    m_impl->release();
    char drive = driveOf(m_impl->m_path);
    if (driveInfo(drive).state == DriveState::Faulty) throw HardwareFault{drive};
    HostLookup found = lookupPath(m_impl->m_path);
    if (found.io != IoOk) return setIoResult(found.io);
    if (found.isDir) return setIoResult(IoAccessDenied);
    if (found.state == DriveState::WriteProtected) return setIoResult(IoWriteProtected);
    int fd = ::open(found.host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        int err = errno;
        return setIoResult(err == ENOENT ? IoPathNotFound : ioFromErrno(err));
    }
    FileKey key;
    int io = acquireLock(fd, true, key);  // before truncating: a file in use stays intact
    if (io != IoOk) return setIoResult(io);
    m_impl->m_fd = fd;
    m_impl->m_key = key;
    m_impl->m_writable = m_impl->m_writer = true;
    m_impl->m_pos = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        m_impl->release();
        setIoResult(ioFromErrno(err));
    }
}

void RecordFile::close()
{
    if (m_impl->m_fd < 0) return setIoResult(IoFileNotOpen);
    m_impl->release();
}

void RecordFile::seek(std::int64_t record)
{
    if (m_impl->m_fd < 0) return setIoResult(IoFileNotOpen);
    if (record < 0) return setIoResult(IoNegativeSeek);
    m_impl->m_pos = record * m_impl->m_recordSize;
}

std::int64_t RecordFile::size()
{
    if (m_impl->m_fd < 0) {
        setIoResult(IoFileNotOpen);
        return 0;
    }
    struct stat st {};
    if (::fstat(m_impl->m_fd, &st) != 0) {
        setIoResult(ioFromErrno(errno));
        return 0;
    }
    return static_cast<std::int64_t>(st.st_size) / m_impl->m_recordSize;
}

std::int64_t RecordFile::position()
{
    if (m_impl->m_fd < 0) {
        setIoResult(IoFileNotOpen);
        return 0;
    }
    return m_impl->m_pos / m_impl->m_recordSize;
}

bool RecordFile::eof()
{
    if (m_impl->m_fd < 0) {
        setIoResult(IoFileNotOpen);
        return true;
    }
    return position() >= size();
}

void RecordFile::read(void* record)
{
    if (!m_impl->mayTransfer(false)) return;
    std::int64_t got = m_impl->readBytes(record, m_impl->m_recordSize);
    if (got != static_cast<std::int64_t>(m_impl->m_recordSize)) setIoResult(IoReadPastEnd);
}

void RecordFile::write(const void* record)
{
    if (!m_impl->mayTransfer(true)) return;
    std::int64_t put = m_impl->writeBytes(record, m_impl->m_recordSize);
    if (put != static_cast<std::int64_t>(m_impl->m_recordSize)) setIoResult(IoWriteFailed);
}

void RecordFile::blockRead(void* buffer, std::int64_t records, std::int64_t* done)
{
    if (done) *done = 0;
    if (!m_impl->mayTransfer(false)) return;
    if (records <= 0) return;
    std::int64_t want = records * m_impl->m_recordSize;
    std::int64_t got = m_impl->readBytes(buffer, want);
    if (got < 0) return setIoResult(IoReadPastEnd);
    if (done) {
        *done = got / m_impl->m_recordSize;
    } else if (got != want) {
        setIoResult(IoReadPastEnd);
    }
}

void RecordFile::blockWrite(const void* buffer, std::int64_t records, std::int64_t* done)
{
    if (done) *done = 0;
    if (!m_impl->mayTransfer(true)) return;
    if (records <= 0) return;
    std::int64_t want = records * m_impl->m_recordSize;
    std::int64_t put = m_impl->writeBytes(buffer, want);
    if (done) {
        *done = put / m_impl->m_recordSize;
    } else if (put != want) {
        setIoResult(IoWriteFailed);
    }
}

void RecordFile::failNthWrite(int n, int code) { writeSeam() = {n, code}; }
void RecordFile::failNthRead(int n, int code) { readSeam() = {n, code}; }

}  // namespace talvo::platform
