// Unit inputzeiglws: the chooser among the drives that hold the backup folder.
#pragma once

#include "services/drivechooser.h"

namespace talvo {

// FoundBackupDrives, FoundBackupDriveCount, ChosenBackupDrive; "WSICH-TALVOD auf verschiedenen
// Laufwerken gefunden", 478 pixels wide.
class Tinputzeiglwsfrm : public DriveChooser {
    Q_OBJECT
public:
    explicit Tinputzeiglwsfrm(QWidget* owner);
};

// Shows the chooser modally over `owner` and returns the letter picked (empty for none).
PString<1> chooseBackupDrive(QWidget* owner);

}  // namespace talvo
