// Host file helpers of the media tool: input files read by blocks (regular files only), text
// lines read one by one, output files written through a temporary file, and the host names of
// program paths ("\VOVOVAV\TDB\text.txt", CP1252).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::medium {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A refusal: the message goes to stderr as it stands and the tool ends with status 2.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Collects refusals and throws them as one ToolError, one a line. Hostile input can give a
// message for every line, so only the first ones are kept and the rest are counted.
class Refusals {
public:
    void add(std::string message);
    bool empty() const { return m_count == 0; }
    void throwIfAny() const;

private:
    static constexpr std::size_t Shown = 50;
    std::vector<std::string> m_messages;
    std::size_t m_count = 0;
};

// A warning on stderr; it does not change the exit status.
void warn(const std::string& message);

// The path as the user sees it in messages (UTF-8, bytes that show nothing as \xNN).
std::string shown(const fs::path& path);

// A buffer of a fixed size whose pages are all mapped in one system call when it is made, not
// one page fault at a time as they are first touched: the tool's buffers are large and its runs
// short. Contents start as zeros.
class PageBuffer {
public:
    PageBuffer() = default;
    explicit PageBuffer(std::size_t size);
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer();

    std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::span<std::uint8_t> span() const { return {m_data, m_size}; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// An input file. It is opened without waiting (a FIFO cannot block the tool) and refused at once
// unless it is a regular file; its contents are read by blocks, up to the size it had when it
// was opened. Small reads are served from a read-ahead window, so that reading a file block by
// block costs one system call per window, not one per block.
class InputFile {
public:
    explicit InputFile(const fs::path& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    const fs::path& path() const { return m_path; }
    std::string name() const { return shown(m_path); }
    std::uint64_t size() const { return m_size; }

    static constexpr std::size_t ReadAheadBytes = 256 * 1024;
    // Reads at least this large go to the file directly, not through the window.
    static constexpr std::size_t DirectReadBytes = 64 * 1024;

    // Up to out.size() bytes from `offset`; the number read, 0 at the end.
    std::size_t readSome(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Exactly out.size() bytes from `offset`; a file that ends early (it changed while the tool
    // read it) is refused.
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Up to `size` bytes (at most ReadAheadBytes) from `offset` where they lie in the read-ahead
    // window, without a copy; valid until the next read. Fewer at the end of the file.
    std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t size) const;
    // The whole file, refused without reading when it is larger than `limit` bytes.
    Bytes readAll(std::uint64_t limit, std::string_view what) const;

private:
    std::size_t readHost(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Makes the window hold [offset, offset + wanted) as far as the file reaches.
    void fillWindow(std::uint64_t offset, std::size_t wanted) const;

    fs::path m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    mutable PageBuffer m_window;  // made on the first small read
    mutable std::size_t m_windowBytes = 0;  // the bytes of the file from m_windowStart held in it
    mutable std::uint64_t m_windowStart = 0;
};

// The lines of a UTF-8 text file, one at a time: a leading byte-order mark and each line's
// trailing CR dropped. A line longer than MaxLineBytes is refused (no text file of the tool
// needs more), so memory stays bounded whatever the file holds.
class LineReader {
public:
    static constexpr std::size_t MaxLineBytes = 4096;

    explicit LineReader(const InputFile& file);
    // The next line; false at the end of the file.
    bool next(std::string& line);
    // 1-based number of the line last returned.
    std::size_t lineNumber() const { return m_line; }

private:
    bool fill();

    const InputFile& m_file;
    std::uint64_t m_offset = 0;
    Bytes m_buffer;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    std::size_t m_line = 0;
};

// An output file, written through "<name>.part" in the same folder and renamed into place by
// commit(), so that a failed write leaves no half file; without commit() the temporary file is
// removed. The temporary file is always created anew (an older one is removed first) and never
// through a symbolic link, so no existing file is written into.
class OutputFile {
public:
    // `name` in the folder `folderFd` (the object takes over the descriptor); `shownName` for
    // messages.
    OutputFile(int folderFd, std::string name, std::string shownName);
    // A file at a host path given by the user; its folder is created when missing.
    explicit OutputFile(const fs::path& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    void write(std::span<const std::uint8_t> bytes);
    // `bytes`, then zeros up to `size` bytes in all (size >= bytes.size()). Inline for the
    // common case of room in the buffer: a set's records come here one by one.
    void writePadded(std::span<const std::uint8_t> bytes, std::size_t size)
    {
        if (m_fd >= 0 && bytes.size() <= size && size < BufferBytes - m_used) {
            std::memcpy(m_buffer.data() + m_used, bytes.data(), bytes.size());
            std::memset(m_buffer.data() + m_used + bytes.size(), 0, size - bytes.size());
            m_used += size;
            return;
        }
        writePaddedSlowly(bytes, size);
    }
    // Writes out what is buffered and closes the temporary file, which stays until commit() or
    // the end of the object.
    void close();
    // Closes the file when still open and renames it into place.
    void commit();

    // Bytes gathered before they are written: few system calls, and memory stays small.
    static constexpr std::size_t BufferBytes = 256 * 1024;

private:
    void writePaddedSlowly(std::span<const std::uint8_t> bytes, std::size_t size);
    void open();
    void flush();
    [[noreturn]] void failWrite(int error);
    void discard();

    int m_folderFd = -1;
    int m_fd = -1;
    std::string m_name;
    std::string m_temporaryName;
    std::string m_shown;
    PageBuffer m_buffer;  // the bytes not yet written, the first m_used of it
    std::size_t m_used = 0;
    bool m_closed = false;  // closed whole, its temporary file waiting for commit()
};

// The temporary name OutputFile writes `name` through.
std::string temporaryName(std::string_view name);

void makeFolder(const fs::path& folder);

// The entry of `folder` named `name` in any ASCII letter case; nullopt when there is none.
std::optional<fs::path> findIgnoringCase(const fs::path& folder, std::string_view name);

// Program paths and names for messages (CP1252 to UTF-8, bytes that show nothing as \xNN).
std::string utf8(std::string_view cp1252);

// A set number 0..65535 given on the command line.
std::uint32_t parseSetNumber(std::string_view text);

}  // namespace talvo::medium
