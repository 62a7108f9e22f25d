#include "installer/setupzeiglws.h"

#include "global/global.h"

namespace talvo {

Tsetupzeiglwsfrm::Tsetupzeiglwsfrm(QWidget* owner)
    : DriveChooser(owner, ProgramFolder, 416, 381, {FoundDrives, FoundDriveCount, ChosenDriveIndex})
{
    setObjectName(QStringLiteral("Tsetupzeiglwsfrm"));
}

}  // namespace talvo
