#include "installer/installrun.h"

#include "global/global.h"
#include "installer/unpacker.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "restore/datensicher.h"
#include "restore/restoreengine.h"
#include "services/formatting.h"
#include "services/messages.h"

namespace talvo {

namespace {

constexpr std::int64_t RequiredMegabytes = 8;

// Opens and closes the master data file for reading; its I/O result.
int probeMasterFile()
{
    const platform::FileMode mode = platform::fileMode();
    platform::setFileMode(platform::FileMode::ReadOnly);
    OpenMasterFile();
    const int io = platform::ioResult();
    if (MasterFile.isOpen())
        MasterFile.close();
    platform::ioResult();  // opened only to see that it opens: the open's result is the answer
    platform::setFileMode(mode);
    return io;
}

bool isFreshInstallation(int io)
{
    return io == platform::IoFileNotFound || io == platform::IoPathNotFound;
}

// Why the master data file cannot be opened, in the user's words, naming the file.
std::string masterFileProblem(int io)
{
    std::string cause;
    switch (io) {
    case platform::IoAccessDenied:
        cause = "der Zugriff wird verweigert";
        break;
    case platform::IoSharingViolation:
        cause = "sie wird von einem anderen Programm benutzt";
        break;
    case platform::IoNotReady:
        cause = "das Laufwerk ist nicht bereit";
        break;
    case platform::IoGeneralFailure:
        cause = "das Laufwerk meldet einen Hardwarefehler";
        break;
    default:
        cause = "unerwarteter Fehler";
        break;
    }
    return cp("Die Stammdatei ") + std::string(MasterFilePath) + cp(" kann nicht geöffnet werden: ") + cp(cause)
        + cp(" (Fehler ") + std::to_string(io) + cp("). Die vorhandenen Daten bleiben unverändert.");
}

}  // namespace

DriveCheck PrepareInstallationDrive(const PString<1>& drive)
{
    if (drive.empty() || drive[0] < 'C' || drive[0] > 'Z')
        return DriveCheck::InvalidLetter;
    if (platform::setCurrentDir(drive + ":\\") != 0)
        return DriveCheck::InvalidLetter;
    if (platform::diskFree(0) / 1000000 < RequiredMegabytes) {
        ShowMessageBox(cp("Auf dem Laufwerk ist nicht genügend Speicherplatz frei. ") + ProductName
                       + cp(" benötigt mind. ") + IntToPaddedText(RequiredMegabytes, 0).str() + " MB");
        return DriveCheck::NotEnoughSpace;
    }
    return DriveCheck::Ready;
}

void CreateProgramFolders()
{
    for (const char* folder :
         {"\\VOVOVAV", "\\VOVOVAV\\KASSE", "\\VOVOVAV\\TDB", "\\VOVOVAV\\BILDER", "\\VOVOVAV\\SPOOL"}) {
        platform::createDir(folder);
        platform::ioResult();  // a folder that is there already is the folder wanted; a missing one is told by the
                               // unpacker
    }
}

StepOutcome InstallProgramFiles()
{
    OperationOk = false;
    // Data that is there but cannot be opened is reported before anything is written.
    int before = probeMasterFile();
    // Held by another program (the cash-book program's lock, also one for reading only), the
    // master file could not be converted after the program files were replaced.
    if (before == 0)
        before = platform::fileInUse(MasterFilePath);
    if (before != 0 && !isFreshInstallation(before)) {
        LastIoResult = before;
        const std::string cause = masterFileProblem(before);
        ShowMessageBox(cause);
        return {false, before, cause};
    }
    const UnpackOutcome unpacked = UnpackPackage();
    return {unpacked.ok(), unpacked.io, unpacked.cause};
}

std::string ProgramFilesPlacedText(const PString<1>& drive)
{
    return cp("Sie finden die Programme im Ordner \\VOVOVAV auf Laufwerk ") + drive;
}

StepOutcome GiveFreshInstallationItsData()
{
    LastIoResult = probeMasterFile();
    if (isFreshInstallation(LastIoResult)) {
        // Only a master file that is not there makes a fresh installation; restoring over data
        // that merely cannot be opened now would replace the user's books.
        SetupRestoreMode = true;
        RunRestore(2300, 'C');
        return {OperationOk, LastIoResult, {}};  // the restore told its own refusal
    }
    if (LastIoResult != 0 && LastIoResult != platform::IoReadPastEnd) {
        const std::string cause = masterFileProblem(LastIoResult);
        ShowMessageBox(cause);
        OperationOk = false;
        return {false, LastIoResult, cause};
    }
    // The master file is in place: a list of moved files left beside it belongs to a restore
    // that is over, and obeyed weeks later it would take files that are the user's by now.
    forgetMovedList();
    return {OperationOk, 0, {}};
}

StepOutcome BringDataToCurrentVersion(const std::function<void()>& convert)
{
    OpenMasterFile();
    CheckIoResult(1);
    // A record that cannot be read whole leaves the copy as it was.
    ReadMasterRecord();
    MasterFile.close();
    platform::ioResult();  // opened read-only for the record; the read above is what counts
    OperationOk = true;
    if (MasterVersionText() != CurrentDataVersion) {
        convert();
        // Success only for data that now carries the current version.
        if (MasterVersionText() != CurrentDataVersion)
            OperationOk = false;
    }
    return {OperationOk, 0, {}};  // the conversion notice told a refusal
}

void ReportRunOutcome()
{
    if (OperationOk)
        ShowInformation(32, 0, false);
    else
        ShowMessageBox("Installation abgebrochen");
}

}  // namespace talvo
