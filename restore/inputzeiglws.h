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

}  // namespace talvo
