// The unpacker: writes every file of the installation package (t_alvoD.000, t_alvoD.dat in the
// package folder) to its path on the current drive, starts the shared services after the first
// one (the catalogue), then copies the handbooks and the initial backup set beside the package.
#pragma once

#include "platform/pstring.h"

#include <functional>
#include <string>
#include <string_view>

namespace talvo {

// Package folder with a trailing backslash.
extern PString<255> SourceFolder;

// What the unpacker is doing, one line per entry (CP1252); the setup window installs it to show
// it in its status line. Nothing is shown while none is installed.
using UnpackStatusReport = std::function<void(std::string_view line)>;
void setUnpackStatusReport(UnpackStatusReport report);

// How writing the package's files ended. A refusal with a step code is told as the design's
// "Fehler :step/io" message, whose help names the cause and what the person can do for its kind.
struct UnpackOutcome {
    enum class Kind {
        Written,  // every entry in place
        Damaged,  // the package does not hold what its directory says
        Unreadable,  // a package file cannot be opened or read
        NoRoom,  // a file did not fit on the drive
        WriteFailed,  // a file could not be made or written on the drive
        Refused,  // refused with a message of its own (`message`), or by the service start, which told it
    };
    Kind kind = Kind::Written;
    int step = 0;  // the step code of the message
    int io = 0;  // the I/O result
    std::string path;  // the entry the message names (CP1252), empty for the package itself
    std::string cause;  // German (CP1252), naming the file and what is wrong
    std::string detail;  // for support: the reader's cause in English, when there is one
    std::string message;  // a refusal's own message (CP1252); empty after the service start's
    bool ok() const { return kind == Kind::Written; }
};

// Writes every entry of the package in `sourceFolder` (with its trailing backslash) to the
// current drive, starting the shared services after the first one; nothing is reported.
[[nodiscard]] UnpackOutcome WritePackageFiles(std::string_view sourceFolder);

// The fixed help line for an outcome's kind: what the person can do.
std::string UnpackHelpText(UnpackOutcome::Kind kind);

// The unpacker as the run calls it: WritePackageFiles from SourceFolder, its refusal told, then
// the handbooks and the initial set copied. Result in OperationOk, the I/O result in LastIoResult,
// and returned with its cause.
UnpackOutcome UnpackPackage();

}  // namespace talvo
