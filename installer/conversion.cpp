#include "installer/conversion.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/messages.h"

#include <string>

namespace talvo {

void ConvertMasterData()
{
    OperationOk = false;
    platform::setFileMode(platform::FileMode::ReadWrite);

    OpenMasterFile();
    CheckIoResult(1);
    // A file shorter than one record is not reported; the record then keeps what it held before.
    ReadMasterRecord();

    bool conversionTried = false;
    bool written = false;
    const std::string version = MasterVersionText();
    const VersionVerdict verdict = judgeDataVersion(version);
    if (verdict == VersionVerdict::Current) {
        OperationOk = true;
    } else if (verdict == VersionVerdict::TooOld) {
        ShowMessageBox(cp("UPDATE auf Version 4.0 fehlt, bitte zuerst einspielen"));
    } else if (verdict == VersionVerdict::Newer) {
        ShowMessageBox(cp("Die Daten haben bereits die neuere Version ") + version
                       + cp("; sie bleiben unverändert. Dieses Setup richtet nur Version ")
                       + std::string(CurrentDataVersion) + " ein.");
    } else {
        MasterRecord[MasterField::ConversionByte] = 0;
        SetMasterVersionText(CurrentDataVersion);
        MasterFile.seek(0);
        MasterFile.write(MasterRecord.data());
        conversionTried = true;
        written = platform::ioResult() == platform::IoOk;
    }
    MasterFile.close();
    const bool closed = platform::ioResult() == platform::IoOk;

    // Data stamped current only in memory must not pass for converted: the run has to stop.
    if (conversionTried) {
        if (written && closed)
            OperationOk = true;
        else
            ShowMessageBox(cp("Die Stammdaten konnten nicht auf die aktuelle Version umgesetzt werden."));
    }
}

}  // namespace talvo
