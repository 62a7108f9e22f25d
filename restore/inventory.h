// The backup inventory: checking the backup drive, finding the sets in its backup folder,
// letting the user choose one and opening it for the restore.
#pragma once

#include "platform/platform.h"
#include "formats/backupformat.h"

namespace talvo {

// Waits, with messages, until the drive BackupDriveLetter is ready; DialogKey 27 = cancelled.
void CheckBackupDrive();
// Finds, lists and opens a set; DialogKey 27 = cancelled or failed. On success the set's volume
// is open in BackupVolumeFile, its directory record in BackupDirectoryRecord, and
// ChosenSetNumber names it.
void ChooseBackupSet();

extern platform::RecordFile BackupVolumeFile;
extern BackupDirectoryBytes BackupDirectoryRecord;

}  // namespace talvo
