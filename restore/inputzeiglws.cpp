#include "restore/inputzeiglws.h"

#include "global/global.h"
#include "services/modal.h"

namespace talvo {

Tinputzeiglwsfrm::Tinputzeiglwsfrm(QWidget* owner)
    : DriveChooser(owner, BackupFolder, 478, 437, {FoundBackupDrives, FoundBackupDriveCount, ChosenBackupDrive})
{
    setObjectName(QStringLiteral("Tinputzeiglwsfrm"));
}

PString<1> chooseBackupDrive(QWidget* owner)
{
    Tinputzeiglwsfrm chooser(owner);
    execModal(chooser);
    return chooser.chosenDrive();
}

}  // namespace talvo
