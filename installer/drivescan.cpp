#include "installer/drivescan.h"

#include "global/global.h"
#include "services/drivechooser.h"

namespace talvo {

void FindProgramFolderDrives()
{
    scanDrivesForFolder(ProgramFolder, {FoundDrives, FoundDriveCount, ChosenDriveIndex});
}

}  // namespace talvo
