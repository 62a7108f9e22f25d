// The host's mount table, read for the default drive map, and the rules that keep system
// folders from ever becoming drives.
#include "platform/internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace talvo::platform::detail {

namespace {

// Splits at blanks only and makes no empty fields: " a  b " gives "a" and "b". The fields are
// views into line, so they are valid only while its text lives.
std::vector<std::string_view> splitBlanks(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ')
            ++j;
        if (j > i)
            fields.push_back(line.substr(i, j - i));
        i = j;
    }
    return fields;
}

// The kernel writes blank, tab, line end and backslash of a name as "\ooo" (octal).
std::optional<std::string> unescapeMountName(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        int value = 0;
        for (std::size_t k = 1; k <= 3; ++k) {
            if (i + k >= text.size() || text[i + k] < '0' || text[i + k] > '7')
                return std::nullopt;
            // "\040" runs 0, 4, 32, which is the blank.
            value = value * 8 + (text[i + k] - '0');
        }
        // Three octal digits reach 511 ("\777"), which no single byte holds.
        if (value > 0xFF)
            return std::nullopt;
        out += static_cast<char>(value);
        // Skips the three digits; the loop's own ++i passes the backslash.
        i += 3;
    }
    return out;
}

// Compares whole items between commas, so "ro" is not found in "errors=remount-ro".
bool hasOption(std::string_view options, std::string_view wanted)
{
    std::size_t i = 0;
    while (i <= options.size()) {
        std::size_t j = options.find(',', i);
        if (j == std::string_view::npos)
            j = options.size();
        if (options.substr(i, j - i) == wanted)
            return true;
        i = j + 1;
    }
    return false;
}

// A trailing slash adds no name: "/media/x/" gives "media" and "x". ".." is kept and counts as a
// name.
std::vector<std::string> namesOf(const fs::path& p)
{
    std::vector<std::string> names;
    for (const auto& part : p.relative_path()) {
        std::string name = part.string();
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

// Keeps the order of the table. An unusable line costs only itself: it is left out with a note
// (when notes is given) and parsing goes on.
std::vector<MountEntry> parseMountInfo(std::string_view text, std::vector<std::string>* notes)
{
    std::vector<MountEntry> entries;
    auto note = [&](std::string why) {
        if (notes)
            notes->push_back(std::move(why));
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Moved on before the checks, so that each continue below goes to the next line instead of
        // repeating this one.
        start = end + 1;
        if (line.empty())
            continue;
        const auto fields = splitBlanks(line);
        // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, super options
        auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // The optional fields vary in number, so the dash is searched for; six fields before it
        // make sure that fields[0] to fields[5] are the fixed ones.
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) {
            note("mount table line not understood, left out: " + std::string(line.substr(0, 200)));
            continue;
        }
        MountEntry entry;
        const std::string_view device = fields[2];
        const std::size_t colon = device.find(':');
        auto number = [](std::string_view s, unsigned& out) {
            // Nine digits at most: 999999999 still fits a 32-bit unsigned, so the sum below cannot
            // overflow.
            if (s.empty() || s.size() > 9)
                return false;
            out = 0;
            for (char c : s) {
                if (c < '0' || c > '9')
                    return false;
                out = out * 10 + static_cast<unsigned>(c - '0');
            }
            return true;
        };
        auto root = unescapeMountName(fields[3]);
        auto point = unescapeMountName(fields[4]);
        // The colon is tested first because npos + 1 wraps to 0, and the second substr would then
        // take the whole field.
        if (colon == std::string_view::npos || !number(device.substr(0, colon), entry.major)
            || !number(device.substr(colon + 1), entry.minor) || !root || !point) {
            note("mount table line not understood, left out: " + std::string(line.substr(0, 200)));
            continue;
        }
        if (point->empty() || point->front() != '/') {
            note("mount point \"" + std::string(fields[4].substr(0, 200)) + "\" is not absolute, left out");
            continue;
        }
        if (point->size() > MaxMountPointLength) {
            note("mount point of " + std::to_string(point->size())
                 + " bytes is too long, left out: " + point->substr(0, 80) + "...");
            continue;
        }
        // Looks at the unescaped bytes, where "\012" has become a real line end. The cast keeps
        // the bytes of UTF-8 names from 0x80 up from counting as negative, and so as below 0x20,
        // where char is signed.
        if (std::any_of(point->begin(), point->end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
            note("mount point \"" + std::string(fields[4].substr(0, 200)) + "\" holds a control character, left out");
            continue;
        }
        entry.root = std::move(*root);
        entry.point = fs::path(*point).lexically_normal();
        // lexically_normal keeps a trailing slash: "/media/x/" becomes "/media/x" here, while "/"
        // alone stays.
        if (entry.point.native().size() > 1 && entry.point.native().back() == '/')
            entry.point = entry.point.parent_path();
        entry.type = std::string(dash[1]);
        entry.readOnly = hasOption(fields[5], "ro") || hasOption(dash[3], "ro");
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The order of the tests decides: depth first, then the home folder, then the top name. Two or
// more names below an unlisted top, such as "/mnt/disk", give false.
bool isSystemFolder(const fs::path& p, const fs::path& home, std::string_view user)
{
    const std::vector<std::string> names = namesOf(p);
    if (names.size() <= 1)
        return true;  // "/" and every folder directly below it
    if (home.is_absolute() && !namesOf(home).empty()) {  // a home folder of "/" says nothing
        if (isInside(p, home))
            return true;  // the home folder or one that holds it
        if (isInside(home, p))
            return false;  // the user's own files
    }
    const std::string& top = names[0];
    // "/run/user/1000" is a system folder; "/run/media/ann/stick" has four names and is not.
    if (top == "run")
        return !(names.size() >= 4 && names[1] == "media");  // /run/media/<user>/<label>
    // For user "ann", "/media/ann" only holds her media and is refused, while "/media/stick" and
    // "/media/ann/stick" pass.
    if (top == "media")
        return names.size() == 2 && !user.empty() && names[1] == user;
    static constexpr std::array<std::string_view, 14> Whole = {
        "proc", "sys", "dev", "boot", "etc", "usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32", "var", "snap"};
    return std::find(Whole.begin(), Whole.end(), top) != Whole.end();
}

// Judges only the depth and the leading names: "/mnt/a" and "/mnt/a/b" pass, "/mnt" and
// "/mnt/a/b/c" do not. "/media/ann" passes too, even where isSystemFolder refuses it for that
// user.
bool isRemovableMountPoint(const fs::path& p)
{
    const std::vector<std::string> names = namesOf(p);
    if (names.empty())
        return false;
    if (names[0] == "media" || names[0] == "mnt")
        return names.size() == 2 || names.size() == 3;
    return names[0] == "run" && names.size() == 4 && names[1] == "media";
}

// Matches the exact type name; types not listed, such as tmpfs or fuseblk, give false.
bool isPseudoFileSystem(std::string_view type)
{
    static constexpr std::array<std::string_view, 24> Pseudo = {
        "proc",        "sysfs",    "devtmpfs", "devpts",     "cgroup", "cgroup2",   "securityfs", "debugfs",
        "tracefs",     "pstore",   "bpf",      "autofs",     "mqueue", "hugetlbfs", "configfs",   "fusectl",
        "binfmt_misc", "efivarfs", "nsfs",     "rpc_pipefs", "ramfs",  "squashfs",  "overlay",    "fuse.portal"};
    return std::find(Pseudo.begin(), Pseudo.end(), type) != Pseudo.end();
}

// ---- The table, reread when it changes ------------------------------------------------------

void MountTable::reset(std::string source, bool isSeam)
{
    // The old descriptor belongs to the old source; refresh opens the new one when it is next
    // called.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_source = std::move(source);
    m_seam = isSeam;
    m_text.clear();
    m_entries.clear();
    m_readable = false;
    // Makes the next refresh read the source and return true, even if it is empty or unreadable.
    m_read = false;
}

MountTable::~MountTable()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Returns true when the entries were replaced. The descriptor stays open between calls, since the
// kernel's change mark belongs to the open table.
bool MountTable::refresh(std::vector<std::string>* notes)
{
    std::string text;
    bool ok = false;
    if (m_seam) {
        // A seam file has no change mark, so it is read whole on each call and the text comparison
        // below finds the changes.
        std::ifstream in(m_source, std::ios::binary);
        if (in) {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            ok = !in.bad();
        }
    } else {
        if (m_fd >= 0 && m_pid != ::getpid()) {
            // A child of fork shares the open table with its parent, and with it the kernel's
            // mark: each process needs a table of its own to see every change.
            ::close(m_fd);
            m_fd = -1;
            m_read = false;
        }
        // Without a first read there are no entries to keep, so the mark is asked only once m_read
        // is set.
        if (m_fd >= 0 && m_read) {
            // The kernel marks an open mount table when a file system was mounted or unmounted.
            pollfd pfd{m_fd, POLLPRI, 0};
            if (::poll(&pfd, 1, 0) == 0)
                return false;
            // revents starts at 0, so a failed poll (-1) also ends here and the present entries
            // stay.
            if ((pfd.revents & (POLLERR | POLLPRI)) == 0)
                return false;
        }
        if (m_fd < 0) {
            // If this fails, m_fd stays -1 and the next refresh tries again. m_pid serves the fork
            // check above.
            m_fd = ::open(m_source.c_str(), O_RDONLY | O_CLOEXEC);
            m_pid = ::getpid();
        }
        // The last read left the descriptor at its end; without the rewind a changed table would
        // read as empty.
        if (m_fd >= 0 && ::lseek(m_fd, 0, SEEK_SET) == 0) {
            char buffer[8192];
            ok = true;
            for (;;) {
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                // An error clears ok and then leaves the loop by the next test; n == 0 is the
                // normal end and keeps ok.
                if (n < 0)
                    ok = false;
                if (n <= 0)
                    break;
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    if (!ok) {
        // Drops what was read before the error, so that half a table is never parsed. The note is
        // added on each failed attempt, even when the result is false.
        text.clear();
        if (notes)
            notes->push_back("the mount table " + m_source + " cannot be read; no removable media are drives");
    }
    // An empty table and an unreadable one both have empty text, so readability is compared as
    // well. A kernel mark that leaves the text the same counts as no change.
    const bool changed = !m_read || ok != m_readable || text != m_text;
    m_read = true;
    m_readable = ok;
    if (!changed)
        return false;
    m_text = std::move(text);
    // Parses m_text because text has just been moved from. After a failed read this empties the
    // entries.
    m_entries = parseMountInfo(m_text, notes);
    return true;
}

}  // namespace talvo::platform::detail
