#include "restore/inputzeiglws.h"

#include "global/global.h"

namespace talvo {

Tinputzeiglwsfrm::Tinputzeiglwsfrm(QWidget* owner)
    : DriveChooser(owner, BackupFolder, 478, 437, {FoundBackupDrives, FoundBackupDriveCount, ChosenBackupDrive})
{
    setObjectName(QStringLiteral("Tinputzeiglwsfrm"));
}

}  // namespace talvo
