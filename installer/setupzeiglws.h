// Unit setupzeiglws: the drive chooser shown when the program folder is found on several drives.
#pragma once

#include "services/drivechooser.h"

namespace talvo {

// The chooser of the program folder: FoundDrives, FoundDriveCount, ChosenDriveIndex.
class Tsetupzeiglwsfrm : public DriveChooser {
    Q_OBJECT

public:
    explicit Tsetupzeiglwsfrm(QWidget* owner);
};

// Shows the chooser modally over `owner` and returns the letter picked (empty for none).
PString<1> chooseProgramFolderDrive(QWidget* owner);

}  // namespace talvo
