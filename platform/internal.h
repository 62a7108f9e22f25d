// Shared pieces of the platform layer's sources; not for use outside platform/.
#pragma once

#include "platform/platform.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::platform::detail {

namespace fs = std::filesystem;

// A program path taken apart: drive letter (explicit or the current one) and the names from
// the drive root on, with ".", ".." and empty names already applied.
struct ParsedPath {
    char drive = 'C';
    std::vector<std::string> names;  // CP1252
    bool valid = true;  // false when a name holds a NUL character
};
ParsedPath parsePath(std::string_view path);

// Drive letter a program path refers to (upper case; the current drive when none is given).
char driveOf(std::string_view path);

// Where a parsed path lands on the host.
struct HostLookup {
    int io = IoOk;  // 0, or the result for the caller (3, 5, 21)
    char drive = 0;
    DriveState state = DriveState::Absent;
    fs::path root;  // canonical drive root
    fs::path host;  // host path of the last name
    bool exists = false;  // the last name exists (a file or a folder inside the root)
    bool isDir = false;
};
HostLookup lookupNames(char drive, const std::vector<std::string>& names);
HostLookup lookupPath(std::string_view path);

// "X:\A\B" from a drive letter and names.
std::string fullText(char drive, const std::vector<std::string>& names);

// True when `p` (canonical) is `root` (canonical) or lies below it.
bool isInside(const fs::path& root, const fs::path& p);

// The host name of an entry of `dir` that equals `name` (CP1252) ignoring case, spelled as on
// disk; the exact spelling is preferred, then the first in byte order.
std::optional<std::string> matchName(const fs::path& dir, std::string_view name);

// True when the host path is a symlink whose target lies outside the root.
bool escapesRoot(const fs::path& root, const fs::path& host);

// ---- The mount table (default drive map) ----------------------------------------------------

// One mount of /proc/self/mountinfo, names decoded.
struct MountEntry {
    fs::path point;  // where it is mounted
    std::string root;  // the folder of its file system that is mounted there
    std::string type;  // file system type
    unsigned major = 0, minor = 0;
    bool readOnly = false;  // "ro" among the mount's or the file system's options
};

// Longest mount point taken; a longer one is left out with a note.
inline constexpr std::size_t MaxMountPointLength = 4095;

// Parses mountinfo text. Lines it cannot use (damaged, a relative or over-long mount point, a
// control character in it) are left out, each with a note in *notes.
std::vector<MountEntry> parseMountInfo(std::string_view text, std::vector<std::string>* notes);

// "/" and the folders directly below it, the system's trees (/usr, /etc, /var, /proc, ... and
// /run except removable media), the home folder and every folder above it, and /media/<user>.
// Folders below the home folder are the user's own, wherever the home folder lies.
bool isSystemFolder(const fs::path& p, const fs::path& home, std::string_view user);
// Where removable media appear: /media/X, /media/X/Y, /run/media/USER/X, /mnt/X, /mnt/X/Y.
bool isRemovableMountPoint(const fs::path& p);
// Kernel and container file systems that never hold a user's medium.
bool isPseudoFileSystem(std::string_view type);

// The mount table of this process, or a file given in its place (TALVO_MOUNTINFO). It is read
// again only when it changed: the kernel marks an open /proc/self/mountinfo on every mount and
// unmount; a given file is read on every refresh.
class MountTable {
public:
    MountTable() = default;
    ~MountTable();
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    void reset(std::string source, bool isSeam);
    // True when the entries changed since the last refresh (the first one always counts).
    bool refresh(std::vector<std::string>* notes);
    const std::vector<MountEntry>& entries() const { return m_entries; }
    bool readable() const { return m_readable; }

private:
    int m_fd = -1;
    int m_pid = 0;  // the process that opened m_fd
    std::string m_source;
    bool m_seam = false;
    bool m_read = false;
    bool m_readable = false;
    std::string m_text;
    std::vector<MountEntry> m_entries;
};

// ---- Wine (default drive map) ----------------------------------------------------------------

// The Wine prefix in use: $WINEPREFIX when set (absolute), else home/.wine; in use only when it
// holds a dosdevices folder. Empty when there is none; why a named one is not used goes to *notes.
fs::path winePrefixFor(const fs::path& home, std::vector<std::string>* notes);
// The drives of a prefix's dosdevices folder, per letter (empty = none): each lower-case entry
// "c:" ... "y:" that is or links to a folder, its root where the links end (a dangling link names
// a root that is not there: a drive without a medium). "z:", devices ("com1", "d::"), links to
// files or devices, upper-case entries and links into system folders are never drives; the
// last two, and loops of links, with a note in *notes.
std::array<fs::path, 26> readWineDosDevices(const fs::path& dosdevices, const fs::path& home, std::string_view user,
                                            std::vector<std::string>* notes);

// I/O result for an errno value of a failed file-system call.
int ioFromErrno(int err);

// Counts one operation of a kind and tells whether an armed fault fires on it.
struct FaultHit {
    bool fires = false;
    FaultAction action = FaultAction::Fail;
    int code = 0;
};
FaultHit countOperation(FaultOp op);
[[noreturn]] void killThisProcess();

// Local broken-down time of a time_t.
DateTime localDateTime(long long seconds);

}  // namespace talvo::platform::detail
