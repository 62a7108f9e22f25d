#include "installer/setupzeiglws.h"

#include "global/global.h"
#include "services/modal.h"

namespace talvo {

Tsetupzeiglwsfrm::Tsetupzeiglwsfrm(QWidget* owner)
    : DriveChooser(owner, ProgramFolder, 416, 381, {FoundDrives, FoundDriveCount, ChosenDriveIndex})
{
    setObjectName(QStringLiteral("Tsetupzeiglwsfrm"));
}

PString<1> chooseProgramFolderDrive(QWidget* owner)
{
    Tsetupzeiglwsfrm chooser(owner);
    execModal(chooser);
    return chooser.chosenDrive();
}

}  // namespace talvo
