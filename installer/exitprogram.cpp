#include "installer/exitprogram.h"

#include "global/global.h"
#include "installer/endebild.h"
#include "platform/platform.h"
#include "services/catalogue.h"
#include "services/formatting.h"
#include "services/modal.h"

namespace talvo {

void ExitProgram(std::string_view caption)
{
    const PString<80> shownCaption(caption);
    if (RowFile.isOpen()) {
        RowFile.close();
        LastIoResult = platform::ioResult();
    }
    for (int n = 1; n <= 100; ++n) {
        const std::string rowFile = "\\VOVOVAV\\bbb" + IntToPaddedText(n, 0).str();
        if (platform::fileExists(rowFile))
            platform::deleteFile(rowFile);
    }
    const std::string scratch = CurrentDrive + std::string(ProgramFolder) + "\\ddd";
    if (platform::fileExists(scratch))
        platform::deleteFile(scratch);
    // Scratch files that cannot be deleted are only left over; the program ends either way.
    platform::ioResult();

    {
        Tendebildfrm screen;
        screen.setLabel1Text(GetLabelText(9610));
        screen.setCaption(shownCaption);
        execModal(screen);
    }
    platform::exitProcess(0);
}

}  // namespace talvo
