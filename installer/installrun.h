// The installation run, step by step: what the OK button of the setup window starts. Each step
// is a function the window calls in order; a step that fails leaves OperationOk false (and has
// shown its message), and the window then goes to the end of the run.
#pragma once

#include "platform/pstring.h"

#include <functional>
#include <string>
#include <string_view>

namespace talvo {

// How a step of the run ended: success, the I/O result, and the cause of a failure (German,
// CP1252) as its message told it; empty when another part told it. Each step also leaves
// OperationOk as the window tests it.
struct StepOutcome {
    bool ok = true;
    int io = 0;
    std::string cause;
};

enum class DriveCheck {
    Ready,  // the drive is the current one and has room
    InvalidLetter,  // not C to Z, or the drive cannot become current (nothing shown yet)
    NotEnoughSpace,  // less than the required free space (the message was shown)
};

// Steps 1 to 3: the typed letter, the drive made current, its free space.
DriveCheck PrepareInstallationDrive(const PString<1>& drive);

// The program folder and its sub-folders; existing ones are fine.
void CreateProgramFolders();

// The package unpacked, unless data is there that cannot be opened (reported; nothing written).
StepOutcome InstallProgramFiles();

// The status line after the program files are in place.
std::string ProgramFilesPlacedText(const PString<1>& drive);

// A fresh installation (no master data file) gets its data from a backup set; master data that
// cannot be opened is reported and ends the run.
StepOutcome GiveFreshInstallationItsData();

// The master record read; when its version differs from the current one, `convert` runs the
// conversion (the window shows the conversion notice, which calls ConvertMasterData). Success
// only for data that then carries the current version.
StepOutcome BringDataToCurrentVersion(const std::function<void()>& convert);

// The last step's message: information 32 after success, "Installation abgebrochen" otherwise.
void ReportRunOutcome();

}  // namespace talvo
