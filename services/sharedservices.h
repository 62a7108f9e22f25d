// Start of the shared services and the helpers around it (unit rout).
#pragma once

#include "formats/backupformat.h"

#include <functional>
#include <string>
#include <string_view>

namespace talvo {

void InitSharedServices(std::function<void()> exitProcedure);
void NoOperation();

void BusyCursorOn();
void BusyCursorOff();
// Copies a plain file in 4096-byte blocks; only the first 80 characters of each path are used.
// The copy is written under the temporary name beside the target and replaces the target only
// when it is complete and flushed: a failed copy leaves the old target (or none) as it was.
bool CopyWholeFile(std::string_view source, std::string_view target);

// The same copy, saying why it failed.
struct CopyOutcome {
    enum Kind { Copied, NoSource, NoRoom, Failed };
    Kind kind = Failed;
    int io = 0;  // the I/O result of a failed copy (0 when only the byte count told)
    bool ok() const { return kind == Copied; }
};
CopyOutcome CopyFileTelling(std::string_view source, std::string_view target);

// Data files that a restore or an update replaces are kept, never deleted, in the first free
// folder DataFolder + KeptFolderPrefix + "nnn" (ALT001 .. ALT999).
inline constexpr int KeptFolderLimit = 999;
// The path of kept folder `number`, without a trailing backslash.
std::string KeptFolderPath(int number);
// The path of the first kept folder whose name is free; empty when all 999 names are taken.
std::string FreeKeptFolder();
// Creates the first free kept folder and returns its path; empty when all 999 names are taken or
// it cannot be created.
std::string CreateKeptFolder();

// Why nothing is done when a folder holds two files whose names differ only in a way the
// installer does not see (letter case, bytes the drive spells alike): which one it would replace
// is not certain. `folder` is the full program path, `first` and `second` the names (CP1252).
std::string TwinFilesText(std::string_view folder, std::string_view first, std::string_view second);

// Why nothing is done when a folder holds a folder under a name the setup must write a file at
// (a temporary name left behind): it is the user's to move. `folder` is the full program path.
std::string FolderInTheWayText(std::string_view folder, std::string_view name);

// A file being written gets the name of its target followed by TemporarySuffix, until it is whole.
std::string temporaryNameFor(std::string_view target);

}  // namespace talvo
