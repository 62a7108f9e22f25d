// The backup inventory: checking the backup drive, finding the sets in its backup folder,
// letting the user choose one and opening it for the restore.
#pragma once

#include "platform/platform.h"
#include "formats/backupformat.h"

#include <cstdint>
#include <memory>
#include <string>

namespace talvo {

// The drive check's answer: ready (the probe's I/O result in io, 0 or one that does not stop the
// restore, a write-protected medium say) or cancelled by the person (DialogKey is 27 then too).
struct DriveCheck {
    bool ready = false;
    int io = 0;
};

// Waits, with messages, until the drive BackupDriveLetter is ready.
DriveCheck CheckBackupDrive();

// The set ChooseBackupSet found or the person chose, opened for the restore.
struct ChosenSet {
    std::uint16_t number = 0;
    char drive = 0;
    BackupDirectoryBytes directory{};
    std::string directoryName;  // "KAS00000.W01"
    std::string volumeName;  // "C:\WSICH-TALVOD\KAS00000.001"
    std::unique_ptr<platform::RecordFile> volume;  // open for reading as a byte stream
};

enum class ChoiceResult {
    Chosen,
    Cancelled,  // by the person, at one of the messages, the drive dialog or the list
    Unreadable,  // the chosen set's volume or directory cannot be opened or read (io says why)
};

struct BackupSetChoice {
    ChoiceResult result = ChoiceResult::Cancelled;
    int io = 0;
    std::string file;  // Unreadable: the program path of the file (CP1252)
    std::string cause;  // Unreadable: which file, in English
    ChosenSet set;  // Chosen: the set, its volume open
    bool ok() const { return result == ChoiceResult::Chosen; }
};

// Finds, lists and opens a set on the drive BackupDriveLetter and returns it; DialogKey 27 unless a
// set was chosen and opened.
[[nodiscard]] BackupSetChoice ChooseBackupSet();

}  // namespace talvo
