// The unpacker: writes every file of the installation package (t_alvoD.000, t_alvoD.dat in the
// package folder) to its path on the current drive, starts the shared services after the first
// one (the catalogue), then copies the handbooks and the initial backup set beside the package.
#pragma once

#include "platform/pstring.h"

#include <functional>
#include <string_view>

namespace talvo {

// Package folder with a trailing backslash.
extern PString<255> SourceFolder;

// What the unpacker is doing, one line per entry (CP1252); the setup window installs it to show
// it in its status line. Nothing is shown while none is installed.
using UnpackStatusReport = std::function<void(std::string_view line)>;
void setUnpackStatusReport(UnpackStatusReport report);

// Result in OperationOk; a failure was reported in the plain message box (or by the service start).
void UnpackPackage();

}  // namespace talvo
