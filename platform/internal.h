// Shared pieces of the platform layer's sources; not for use outside platform/.
#pragma once

#include "platform/platform.h"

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
    bool valid = true;               // false when a name holds a NUL character
};
ParsedPath parsePath(std::string_view path);

// Drive letter a program path refers to (upper case; the current drive when none is given).
char driveOf(std::string_view path);

// Where a parsed path lands on the host.
struct HostLookup {
    int io = IoOk;          // 0, or the result for the caller (3, 5, 21)
    char drive = 0;
    DriveState state = DriveState::Absent;
    fs::path root;          // canonical drive root
    fs::path host;          // host path of the last name
    bool exists = false;    // the last name exists (a file or a folder inside the root)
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
