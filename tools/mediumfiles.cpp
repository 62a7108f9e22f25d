#include "tools/mediumfiles.h"

#include "formats/packageformat.h"
#include "formats/shownname.h"
#include "platform/cp1252.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::medium {

namespace {

constexpr std::size_t ReadChunk = 64 * 1024;
constexpr std::size_t WriteBuffer = OutputFile::BufferBytes;

std::string errnoText(int error)
{
    return std::strerror(error);
}

std::string fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

}  // namespace

// ---- Messages ---------------------------------------------------------------------------------

void Refusals::add(std::string message)
{
    if (m_messages.size() < Shown)
        m_messages.push_back(std::move(message));
    ++m_count;
}

void Refusals::throwIfAny() const
{
    if (m_count == 0)
        return;
    std::string all;
    for (const std::string& m : m_messages)
        all += (all.empty() ? "" : "\n") + m;
    if (m_count > m_messages.size())
        all += "\n(" + std::to_string(m_count - m_messages.size()) + " further errors not shown)";
    throw ToolError(all);
}

void warn(const std::string& message)
{
    std::cerr << "warning: " << message << '\n';
}

std::string shown(const fs::path& path)
{
    return shownHostName(path.string());
}

// ---- Buffers ----------------------------------------------------------------------------------

PageBuffer::PageBuffer(std::size_t size)
{
    if (size == 0)
        return;
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED)
        throw ToolError("out of memory for a buffer of " + std::to_string(size) + " bytes: " + errnoText(errno));
    m_data = static_cast<std::uint8_t*>(pages);
    m_size = size;
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept
{
    if (this != &other) {
        if (m_data != nullptr)
            ::munmap(m_data, m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

PageBuffer::~PageBuffer()
{
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
}

// ---- Input ------------------------------------------------------------------------------------

InputFile::InputFile(const fs::path& path) : m_path(path)
{
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for ever.
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0)
        throw ToolError(name() + ": cannot open: " + errnoText(errno));
    struct stat st { };
    if (::fstat(m_fd, &st) != 0) {
        const int error = errno;
        ::close(m_fd);
        throw ToolError(name() + ": cannot open: " + errnoText(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(m_fd);
        throw ToolError(name() + ": " + fileKind(st.st_mode) + ", not a regular file; refused");
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::size_t InputFile::readHost(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ToolError(name() + ": read error at byte " + std::to_string(offset + done) + ": " + errnoText(errno));
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void InputFile::fillWindow(std::uint64_t offset, std::size_t wanted) const
{
    if (offset >= m_windowStart && offset + wanted <= m_windowStart + m_windowBytes)
        return;
    if (m_window.size() == 0)
        m_window = PageBuffer(static_cast<std::size_t>(std::min<std::uint64_t>(ReadAheadBytes, m_size)));
    // A window is never read past the size the file had when it was opened.
    const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(m_window.size(), m_size - offset));
    m_windowStart = offset;
    m_windowBytes = 0;
    m_windowBytes = readHost(offset, m_window.span().first(bytes));
}

std::span<const std::uint8_t> InputFile::view(std::uint64_t offset, std::size_t size) const
{
    if (offset >= m_size)
        return {};
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>({std::uint64_t{size}, std::uint64_t{ReadAheadBytes}, m_size - offset}));
    fillWindow(offset, wanted);
    // The window starts at or before `offset` here; it may end early when the file shrank.
    const std::size_t available =
        static_cast<std::size_t>(std::min<std::uint64_t>(wanted, m_windowStart + m_windowBytes - offset));
    return std::span<const std::uint8_t>(m_window.span())
        .subspan(static_cast<std::size_t>(offset - m_windowStart), available);
}

std::size_t InputFile::readSome(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    if (offset >= m_size)
        return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset));
    if (wanted >= DirectReadBytes)
        return readHost(offset, out.first(wanted));
    const std::span<const std::uint8_t> bytes = view(offset, wanted);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return bytes.size();
}

void InputFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    if (readSome(offset, out) != out.size())
        throw ToolError(name() + ": the file ended at byte " + std::to_string(offset) + " while "
                        + std::to_string(out.size()) + " more bytes were expected (it changed while it was read)");
}

Bytes InputFile::readAll(std::uint64_t limit, std::string_view what) const
{
    if (m_size > limit)
        throw ToolError(name() + ": " + std::to_string(m_size) + " bytes, more than any " + std::string(what)
                        + " can hold (" + std::to_string(limit) + ")");
    Bytes bytes(static_cast<std::size_t>(m_size));
    for (std::size_t at = 0; at < bytes.size(); at += ReadAheadBytes)
        read(at, std::span(bytes).subspan(at, std::min(ReadAheadBytes, bytes.size() - at)));
    return bytes;
}

LineReader::LineReader(const InputFile& file) : m_file(file), m_buffer(ReadChunk + MaxLineBytes + 1)
{
    fill();
    if (m_end - m_start >= 3 && std::memcmp(m_buffer.data() + m_start, "\xEF\xBB\xBF", 3) == 0)
        m_start += 3;
}

bool LineReader::fill()
{
    if (m_start > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    const std::size_t n = m_file.readSome(m_offset, std::span(m_buffer).subspan(m_end));
    m_offset += n;
    m_end += n;
    return n > 0;
}

bool LineReader::next(std::string& line)
{
    const auto tooLong = [&] {
        return ToolError(m_file.name() + ":" + std::to_string(m_line + 1) + ": line longer than "
                         + std::to_string(MaxLineBytes) + " bytes");
    };
    const auto take = [&](std::size_t length, std::size_t consumed) {
        line.assign(reinterpret_cast<const char*>(m_buffer.data() + m_start), length);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_start += consumed;
        ++m_line;
    };
    for (;;) {
        const std::size_t available = m_end - m_start;
        const std::uint8_t* begin = m_buffer.data() + m_start;
        if (const void* found = std::memchr(begin, '\n', available)) {
            const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - begin);
            if (length > MaxLineBytes)
                throw tooLong();
            take(length, length + 1);
            return true;
        }
        if (available > MaxLineBytes)
            throw tooLong();
        if (!fill()) {
            if (available == 0)
                return false;
            take(available, available);  // the last line has no newline
            return true;
        }
    }
}

// ---- Output -----------------------------------------------------------------------------------

std::string temporaryName(std::string_view name)
{
    // The installer's own suffix: no entry it takes ends in it, so none is named like another's
    // temporary file.
    return std::string(name) + std::string(TemporarySuffix);
}

// Write buffers are kept for the next output file: a package has many files.
std::vector<PageBuffer>& spareBuffers()
{
    static std::vector<PageBuffer> spare;
    return spare;
}

PageBuffer takeBuffer()
{
    std::vector<PageBuffer>& spare = spareBuffers();
    if (spare.empty())
        return PageBuffer(WriteBuffer);
    PageBuffer buffer = std::move(spare.back());
    spare.pop_back();
    return buffer;
}

void giveBack(PageBuffer&& buffer)
{
    if (buffer.size() == WriteBuffer)
        spareBuffers().push_back(std::move(buffer));
}

OutputFile::OutputFile(int folderFd, std::string name, std::string shownName)
    : m_folderFd(folderFd), m_name(std::move(name)), m_temporaryName(temporaryName(m_name)),
      m_shown(std::move(shownName))
{
    open();
}

OutputFile::OutputFile(const fs::path& path)
    : m_name(path.filename().string()), m_temporaryName(temporaryName(m_name)), m_shown(shown(path))
{
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    makeFolder(folder);
    m_folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        throw ToolError(shown(folder) + ": cannot open the folder: " + errnoText(errno));
    open();
}

void OutputFile::open()
{
    if (::unlinkat(m_folderFd, m_temporaryName.c_str(), 0) != 0 && errno != ENOENT) {
        const int error = errno;
        ::close(m_folderFd);
        m_folderFd = -1;
        throw ToolError(m_shown + ": cannot remove the old temporary file " + m_temporaryName + ": "
                        + errnoText(error));
    }
    m_fd = ::openat(m_folderFd, m_temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        const int error = errno;
        ::close(m_folderFd);
        m_folderFd = -1;
        throw ToolError(m_shown + ": cannot create: " + errnoText(error));
    }
    m_buffer = takeBuffer();
}

OutputFile::~OutputFile()
{
    discard();
}

void OutputFile::discard()
{
    giveBack(std::move(m_buffer));
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
    } else if (m_closed) {
        m_closed = false;
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
    }
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
}

void OutputFile::failWrite(int error)
{
    discard();
    throw ToolError(m_shown + ": write error: " + errnoText(error));
}

void OutputFile::flush()
{
    std::size_t done = 0;
    while (done < m_used) {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failWrite(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    m_used = 0;
}

void OutputFile::write(std::span<const std::uint8_t> bytes)
{
    if (m_fd < 0)
        throw ToolError(m_shown + ": written after it was closed");
    while (!bytes.empty()) {
        const std::size_t n = std::min(WriteBuffer - m_used, bytes.size());
        std::memcpy(m_buffer.data() + m_used, bytes.data(), n);
        m_used += n;
        bytes = bytes.subspan(n);
        if (m_used == WriteBuffer)
            flush();
    }
}

void OutputFile::writePaddedSlowly(std::span<const std::uint8_t> bytes, std::size_t size)
{
    write(bytes);
    for (std::size_t zeros = size - std::min(size, bytes.size()); zeros > 0;) {
        const std::size_t n = std::min(WriteBuffer - m_used, zeros);
        std::memset(m_buffer.data() + m_used, 0, n);
        m_used += n;
        zeros -= n;
        if (m_used == WriteBuffer)
            flush();
    }
}

void OutputFile::close()
{
    if (m_fd < 0)
        throw ToolError(m_shown + ": closed twice");
    flush();
    giveBack(std::move(m_buffer));
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0) {
        const int error = errno;
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
        discard();
        throw ToolError(m_shown + ": write error: " + errnoText(error));
    }
    m_closed = true;
}

void OutputFile::commit()
{
    if (m_fd >= 0)
        close();
    if (!m_closed)
        throw ToolError(m_shown + ": committed after it was given up");
    m_closed = false;
    if (::renameat(m_folderFd, m_temporaryName.c_str(), m_folderFd, m_name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
        discard();
        throw ToolError(m_shown + ": cannot replace the file: " + errnoText(error));
    }
    discard();
}

// ---- Folders and names ------------------------------------------------------------------------

void makeFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        throw ToolError(shown(folder) + ": cannot create the folder" + (ec ? ": " + ec.message() : std::string()));
}

std::optional<fs::path> findIgnoringCase(const fs::path& folder, std::string_view name)
{
    std::error_code ec;
    const fs::path exact = folder / fs::path(std::string(name));
    if (fs::exists(fs::symlink_status(exact, ec)))
        return exact;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (upperAscii(it->path().filename().string()) == upperAscii(name))
            return it->path();
    }
    return std::nullopt;
}

std::string utf8(std::string_view cp1252)
{
    return shownName(cp1252);
}

std::uint32_t parseSetNumber(std::string_view text)
{
    std::uint32_t number = 0;
    if (text.empty() || text.size() > 5)
        throw ToolError("set number \"" + std::string(text) + "\": a number 0..65535 expected");
    for (const char c : text) {
        if (c < '0' || c > '9')
            throw ToolError("set number \"" + std::string(text) + "\": a number 0..65535 expected");
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (number > 65535)
        throw ToolError("set number " + std::string(text) + " outside 0..65535");
    return number;
}

}  // namespace talvo::medium
