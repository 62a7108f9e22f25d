// Files of fixed-size records with Pascal-style results, and the advisory locks that make a
// file held by another process visible as 32.
#include "platform/internal.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// Opens a host file without ever waiting: a FIFO with no writer, a device or a socket would
// block open() or a later read for ever, so the open does not wait and anything that is not a
// plain file is refused with 5, like a folder. Returns the descriptor (blocking again) or -1
// with *io set.
int openPlainFile(const fs::path& host, int flags, int* io)
{
    int fd = ::open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        *io = errno == ENXIO ? IoAccessDenied : ioFromErrno(errno);  // ENXIO: a FIFO without reader
        return -1;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        *io = ioFromErrno(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        *io = IoAccessDenied;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    *io = IoOk;
    return fd;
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
    struct flock fl { };
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, including what is appended later
    if (::fcntl(fd, F_SETLK, &fl) == 0)
        return IoOk;
    if (errno == EAGAIN || errno == EACCES)
        return IoSharingViolation;
    return IoOk;
}

// Takes the lock for a newly opened descriptor. On success the descriptor belongs to the
// registry. On failure it is closed when that is safe, else kept until the file's last close.
int acquireLock(int fd, bool writer, FileKey& key)
{
    struct stat st { };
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
        if (io != IoOk)
            return io;
    }
    (writer ? entry.writers : entry.readers)++;
    return IoOk;
}

void releaseLock(const FileKey& key, bool writer)
{
    auto& files = lockedFiles();
    auto it = files.find(key);
    if (it == files.end())
        return;
    LockedFile& entry = it->second;
    (writer ? entry.writers : entry.readers)--;
    if (entry.readers + entry.writers <= 0) {
        for (int fd : entry.fds)
            ::close(fd);
        files.erase(it);
    } else if (writer && entry.writers == 0) {
        setLock(entry.fds.front(), F_RDLCK);  // only readers remain: let other readers in
    }
}

// 32 when another process holds a lock on the host file, else 0. A file this process holds is
// never opened again here: closing that descriptor would drop our own lock.
int lockedElsewhere(const fs::path& host)
{
    struct stat st { };
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return IoOk;
    if (lockedFiles().count({st.st_dev, st.st_ino}) != 0)
        return IoOk;
    int unused = IoOk;
    int fd = openPlainFile(host, O_RDONLY, &unused);
    if (fd < 0)
        return IoOk;
    struct flock fl { };
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int io = IoOk;
    if (::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK)
        io = IoSharingViolation;
    ::close(fd);
    return io;
}

void syncFolder(const fs::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The fault seam of a rename or an exchange: the I/O result a test asked for (0 when none), or
// the end of the process.
int renameFault()
{
    const FaultHit hit = countOperation(FaultOp::Rename);
    if (!hit.fires)
        return IoOk;
    if (hit.action == FaultAction::Kill)
        killThisProcess();
    return hit.code;
}

}  // namespace

int fileInUse(std::string_view path)
{
    HostLookup found = lookupPath(path);
    if (found.io != IoOk || !found.exists || found.isDir)
        return IoOk;
    return lockedElsewhere(found.host);
}

int renameFile(std::string_view from, std::string_view to, FolderSync sync)
{
    const char fromDrive = driveOf(from);
    const char toDrive = driveOf(to);
    if (driveInfo(fromDrive).state == DriveState::Faulty || driveInfo(toDrive).state == DriveState::Faulty)
        return IoGeneralFailure;
    HostLookup source = lookupPath(from);
    if (source.io != IoOk)
        return source.io;
    if (!source.exists)
        return IoFileNotFound;
    if (source.isDir)
        return IoAccessDenied;
    HostLookup target = lookupPath(to);
    if (target.io != IoOk)
        return target.io;
    if (source.drive != target.drive)
        return IoNotSameDevice;
    if (target.state == DriveState::WriteProtected)
        return IoWriteProtected;
    if (target.exists && target.isDir)
        return IoAccessDenied;
    if (target.exists) {
        if (int io = lockedElsewhere(target.host); io != IoOk)
            return io;
    }
    if (const int io = renameFault(); io != IoOk)
        return io;
    if (::rename(source.host.c_str(), target.host.c_str()) != 0)
        return ioFromErrno(errno);
    if (sync == FolderSync::Now)
        syncFolder(target.host.parent_path());
    return IoOk;
}

int exchangeFiles(std::string_view first, std::string_view second, FolderSync sync)
{
    if (driveInfo(driveOf(first)).state == DriveState::Faulty || driveInfo(driveOf(second)).state == DriveState::Faulty)
        return IoGeneralFailure;
    const HostLookup a = lookupPath(first);
    const HostLookup b = lookupPath(second);
    if (a.io != IoOk)
        return a.io;
    if (b.io != IoOk)
        return b.io;
    if (!a.exists || !b.exists)
        return IoFileNotFound;
    if (a.isDir || b.isDir)
        return IoAccessDenied;
    if (a.drive != b.drive)
        return IoNotSameDevice;
    if (a.state == DriveState::WriteProtected)
        return IoWriteProtected;
    for (const fs::path* host : {&a.host, &b.host})
        if (int io = lockedElsewhere(*host); io != IoOk)
            return io;
    if (const int io = renameFault(); io != IoOk)
        return io;
    if (::renameat2(AT_FDCWD, a.host.c_str(), AT_FDCWD, b.host.c_str(), RENAME_EXCHANGE) != 0)
        return errno == EINVAL || errno == ENOSYS ? IoNotSupported : ioFromErrno(errno);
    if (sync == FolderSync::Now) {
        syncFolder(a.host.parent_path());
        if (b.host.parent_path() != a.host.parent_path())
            syncFolder(b.host.parent_path());
    }
    return IoOk;
}

void syncFolders(const std::vector<std::string>& paths)
{
    std::vector<fs::path> folders;
    for (const std::string& path : paths) {
        HostLookup found = lookupPath(path);
        if (found.io != IoOk)
            continue;
        fs::path folder = found.host.parent_path();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    for (const fs::path& folder : folders)
        syncFolder(folder);
}

void setFileMode(FileMode mode)
{
    processFileMode() = mode;
}
FileMode fileMode()
{
    return processFileMode();
}

struct RecordFile::Impl {
    std::uint32_t m_recordSize = 128;
    std::string m_path;
    int m_fd = -1;
    bool m_writable = false;
    bool m_writer = false;  // holds the exclusive lock
    FileKey m_key{};
    std::int64_t m_pos = 0;  // in bytes
    bool m_raiseHardwareFaults = false;
    int m_hostError = 0;  // errno of the last failed host read or write

    void release()
    {
        if (m_fd < 0)
            return;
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
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_hostError = errno;
                break;
            }
            if (n == 0)
                break;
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
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                m_hostError = errno;
            if (n <= 0)
                break;
            done += n;
        }
        m_pos += done;
        return done;
    }

    // Common checks of a transfer; false (with the result left) when it must not go on. A
    // seam that shortens the transfer sets *limit to the bytes it may move.
    bool mayTransfer(bool writing, std::int64_t bytes, std::int64_t* limit)
    {
        m_hostError = 0;
        if (m_fd < 0) {
            setIoResult(IoFileNotOpen);
            return false;
        }
        if (writing && !m_writable) {
            setIoResult(IoAccessDenied);
            return false;
        }
        const FaultHit hit = countOperation(writing ? FaultOp::Write : FaultOp::Read);
        if (!hit.fires)
            return true;
        switch (hit.action) {
        case FaultAction::Fail:
        case FaultAction::FailOnward:  // countOperation hands it out as Fail
            setIoResult(hit.code);
            return false;
        case FaultAction::Short:
            *limit = bytes / 2;
            return true;
        case FaultAction::Kill:
            // A torn transfer: half of the bytes reach the file, then the process is gone.
            *limit = bytes / 2;
            m_killAfter = true;
            return true;
        }
        return true;
    }
    bool m_killAfter = false;

    // The I/O result of a failed host transfer (0 when it only came up short).
    int hostResult(bool writing) const
    {
        if (m_hostError == 0)
            return IoOk;
        if (m_hostError == EIO)
            return writing ? IoWriteFailed : IoReadFault;
        return writing ? IoWriteFailed : ioFromErrno(m_hostError);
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
    if (m_impl->m_fd < 0)
        m_impl->m_recordSize = recordSize == 0 ? 1 : recordSize;
}

std::uint32_t RecordFile::recordSize() const
{
    return m_impl->m_recordSize;
}
const std::string& RecordFile::path() const
{
    return m_impl->m_path;
}
bool RecordFile::isOpen() const
{
    return m_impl->m_fd >= 0;
}

void RecordFile::reset()
{
    m_impl->release();
    char drive = driveOf(m_impl->m_path);
    if (driveInfo(drive).state == DriveState::Faulty) {
        if (m_impl->m_raiseHardwareFaults)
            throw HardwareFault{drive};
        return setIoResult(IoGeneralFailure);
    }
    HostLookup found = lookupPath(m_impl->m_path);
    if (found.io != IoOk)
        return setIoResult(found.io);
    if (!found.exists)
        return setIoResult(IoFileNotFound);
    if (found.isDir)
        return setIoResult(IoAccessDenied);
    bool readWrite = fileMode() == FileMode::ReadWrite;
    if (readWrite && found.state == DriveState::WriteProtected)
        return setIoResult(IoWriteProtected);
    int opened = IoOk;
    int fd = openPlainFile(found.host, readWrite ? O_RDWR : O_RDONLY, &opened);
    if (fd < 0)
        return setIoResult(opened);
    FileKey key;
    int io = acquireLock(fd, readWrite, key);
    if (io != IoOk)
        return setIoResult(io);
    m_impl->m_fd = fd;
    m_impl->m_key = key;
    m_impl->m_writable = m_impl->m_writer = readWrite;
    m_impl->m_pos = 0;
}

void RecordFile::rewrite()
{
    m_impl->release();
    char drive = driveOf(m_impl->m_path);
    if (driveInfo(drive).state == DriveState::Faulty) {
        if (m_impl->m_raiseHardwareFaults)
            throw HardwareFault{drive};
        return setIoResult(IoGeneralFailure);
    }
    HostLookup found = lookupPath(m_impl->m_path);
    if (found.io != IoOk)
        return setIoResult(found.io);
    if (found.isDir)
        return setIoResult(IoAccessDenied);
    if (found.state == DriveState::WriteProtected)
        return setIoResult(IoWriteProtected);
    int opened = IoOk;
    int fd = openPlainFile(found.host, O_RDWR | O_CREAT, &opened);
    if (fd < 0)
        return setIoResult(opened == IoFileNotFound ? IoPathNotFound : opened);
    FileKey key;
    int io = acquireLock(fd, true, key);  // before truncating: a file in use stays intact
    if (io != IoOk)
        return setIoResult(io);
    m_impl->m_fd = fd;
    m_impl->m_key = key;
    m_impl->m_writable = m_impl->m_writer = true;
    m_impl->m_pos = 0;
    if (::ftruncate(fd, 0) != 0) {
        int err = errno;
        m_impl->release();
        setIoResult(ioFromErrno(err));
    }
}

void RecordFile::createNew()
{
    m_impl->release();
    char drive = driveOf(m_impl->m_path);
    if (driveInfo(drive).state == DriveState::Faulty)
        return setIoResult(IoGeneralFailure);
    HostLookup found = lookupPath(m_impl->m_path);
    // A link of that name that leads out of the drive is refused as a path, but may be removed.
    const bool escapingLink = found.io == IoAccessDenied && !found.host.empty();
    if (found.io != IoOk && !escapingLink)
        return setIoResult(found.io);
    if (found.state == DriveState::WriteProtected)
        return setIoResult(IoWriteProtected);
    struct stat st { };
    if (::lstat(found.host.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return setIoResult(IoAccessDenied);
        if (::unlink(found.host.c_str()) != 0)
            return setIoResult(ioFromErrno(errno));
    } else if (escapingLink) {
        return setIoResult(found.io);
    }
    const int fd = ::open(found.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int err = errno;
        return setIoResult(err == ENOENT ? IoPathNotFound : ioFromErrno(err));
    }
    FileKey key;
    if (const int io = acquireLock(fd, true, key); io != IoOk)
        return setIoResult(io);
    m_impl->m_fd = fd;
    m_impl->m_key = key;
    m_impl->m_writable = m_impl->m_writer = true;
    m_impl->m_pos = 0;
}

void RecordFile::close()
{
    if (m_impl->m_fd < 0)
        return setIoResult(IoFileNotOpen);
    m_impl->release();
}

void RecordFile::seek(std::int64_t record)
{
    if (m_impl->m_fd < 0)
        return setIoResult(IoFileNotOpen);
    if (record < 0)
        return setIoResult(IoNegativeSeek);
    m_impl->m_pos = record * m_impl->m_recordSize;
}

std::int64_t RecordFile::size()
{
    if (m_impl->m_fd < 0) {
        setIoResult(IoFileNotOpen);
        return 0;
    }
    struct stat st { };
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
    const std::int64_t want = m_impl->m_recordSize;
    std::int64_t limit = want;
    if (!m_impl->mayTransfer(false, want, &limit))
        return;
    std::int64_t got = m_impl->readBytes(record, limit);
    if (m_impl->m_killAfter)
        killThisProcess();
    if (int io = m_impl->hostResult(false); io != IoOk)
        return setIoResult(io);
    if (got != want)
        setIoResult(IoReadPastEnd);
}

void RecordFile::write(const void* record)
{
    const std::int64_t want = m_impl->m_recordSize;
    std::int64_t limit = want;
    if (!m_impl->mayTransfer(true, want, &limit))
        return;
    std::int64_t put = m_impl->writeBytes(record, limit);
    if (m_impl->m_killAfter)
        killThisProcess();
    if (put != want)
        setIoResult(IoWriteFailed);
}

void RecordFile::blockRead(void* buffer, std::int64_t records, std::int64_t* done)
{
    if (done)
        *done = 0;
    const std::int64_t want = records > 0 ? records * m_impl->m_recordSize : 0;
    std::int64_t limit = want;
    if (!m_impl->mayTransfer(false, want, &limit))
        return;
    if (records <= 0)
        return;
    std::int64_t got = m_impl->readBytes(buffer, limit);
    if (m_impl->m_killAfter)
        killThisProcess();
    if (int io = m_impl->hostResult(false); io != IoOk) {
        // The records read before the error still count; the error is reported all the same.
        if (done)
            *done = got / m_impl->m_recordSize;
        return setIoResult(io);
    }
    if (done) {
        *done = got / m_impl->m_recordSize;
    } else if (got != want) {
        setIoResult(IoReadPastEnd);
    }
}

void RecordFile::blockWrite(const void* buffer, std::int64_t records, std::int64_t* done)
{
    if (done)
        *done = 0;
    const std::int64_t want = records > 0 ? records * m_impl->m_recordSize : 0;
    std::int64_t limit = want;
    if (!m_impl->mayTransfer(true, want, &limit))
        return;
    if (records <= 0)
        return;
    std::int64_t put = m_impl->writeBytes(buffer, limit);
    if (m_impl->m_killAfter)
        killThisProcess();
    if (done) {
        *done = put / m_impl->m_recordSize;
    } else if (put != want) {
        setIoResult(IoWriteFailed);
    }
}

void RecordFile::flush()
{
    if (m_impl->m_fd < 0)
        return setIoResult(IoFileNotOpen);
    if (::fsync(m_impl->m_fd) != 0 && errno != EINVAL && errno != EROFS)
        setIoResult(errno == EIO || errno == ENOSPC || errno == EDQUOT ? IoWriteFailed : ioFromErrno(errno));
}

void RecordFile::startFlush()
{
    if (m_impl->m_fd >= 0)
        ::sync_file_range(m_impl->m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void RecordFile::setRaiseHardwareFaults(bool raise)
{
    m_impl->m_raiseHardwareFaults = raise;
}

}  // namespace talvo::platform
