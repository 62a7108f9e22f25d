#include "restore/inventory.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "restore/datensicherlw.h"
#include "viewer/listtables.h"
#include "services/catalogue.h"
#include "services/formatting.h"
#include "services/messages.h"
#include "services/modal.h"

#include <vector>

namespace talvo {

platform::RecordFile BackupVolumeFile{BackupBlockSize};
BackupDirectoryBytes BackupDirectoryRecord{};

namespace {

constexpr std::size_t MaxCandidates = 1000;

struct Candidate {
    std::uint16_t number = 0;
    platform::DateTime time;
    PString<20> timeText;
};

std::string driveText()
{
    return std::string(1, BackupDriveLetter);
}

// The backup drive dialog; DialogKey 27 when it was cancelled.
void askForBackupDrive()
{
    Tdatensicherlwfrm dialog;
    execModal(dialog);
}

// The sets in the backup folder of the backup drive, oldest file first.
std::vector<Candidate> findCandidates()
{
    std::vector<Candidate> candidates;
    platform::SearchRec found;
    const std::string pattern = driveText() + ":" + BackupFolder + "\\*.*";
    for (int result = platform::findFirst(pattern, platform::AttrAnyFile, found); result == 0;
         result = platform::findNext(found)) {
        // A name whose number is not all digits names no set.
        const std::optional<BackupFileName> name = parseBackupFileName(found.name);
        if (!name || candidates.size() >= MaxCandidates)
            continue;
        if (name->kind == 'S')
            ReportProgramError(201);
        // Directory files (".Wnn") are not sets of their own; a "W" without a number neither.
        if (name->kind == 'W')
            continue;
        Candidate candidate{name->number, found.time, PString<20>(platform::dateTimeText(found.time))};
        auto later = candidates.begin();
        while (later != candidates.end() && !(candidate.time < later->time))
            ++later;
        candidates.insert(later, candidate);
    }
    platform::findClose(found);
    return candidates;
}

// A set file that is there but refused as a file (5: a FIFO, socket or device, or no right to
// read it) is named, so that the cancel that follows has its reason; a set that is simply not
// there goes on as a cancel without a word.
void reportUnreadableSetFile(const std::string& path, int io)
{
    if (io != platform::IoAccessDenied)
        return;
    ShowMessageBox(cp("Die Datei ") + path
                   + cp(" der Datensicherung ist keine gewöhnliche, lesbare Datei (Ein-/Ausgabefehler ")
                   + std::to_string(io) + cp("). Sie wird nicht eingelesen."));
}

void leave()
{
    if (TableLevel != 0)
        CloseListTable();
    DialogKey = 27;
}

// A name for the probe file in the current folder of the backup drive that nothing holds yet:
// "xxx", or "xxx1", "xxx2" ... when the user has a file or folder of that name.
std::string freeProbeName()
{
    const std::string base = driveText() + ":xxx";
    for (int n = 0; n < 1000; ++n) {
        const std::string name = n == 0 ? base : base + std::to_string(n);
        if (!platform::fileExists(name) && !platform::folderExists(name))
            return name;
    }
    return {};
}

}  // namespace

void CheckBackupDrive()
{
    DialogKey = 0;
    for (;;) {
        int probe = 0;
        try {
            const std::string name = freeProbeName();
            platform::RecordFile file(128);
            file.setRaiseHardwareFaults(true);
            file.assign(name.empty() ? driveText() + ":xxx" : name);
            if (!name.empty())
                file.rewrite();
            probe = platform::ioResult();
            if (file.isOpen()) {
                // Only the file made here is removed.
                file.close();
                platform::deleteFile(name);
            }
        } catch (const platform::HardwareFault&) {
            ShowMessageBox("Diskettenproblem");
        }
        platform::ioResult();

        // Only a missing path or a drive without medium stops the restore; a write-protected
        // medium is fine, since the set is only read.
        if (probe != platform::IoPathNotFound && probe != platform::IoNotReady)
            return;
        InfoInsertText = driveText();
        ShowInformation(9403, 0, true);
        if (DialogKey == 27)
            return;
        const Reply searchElsewhere = AskQuestion(9910, 0, false, true);
        if (searchElsewhere == Reply::Cancel)
            return;
        if (searchElsewhere == Reply::Yes) {
            askForBackupDrive();
            if (DialogKey == 27)
                return;
        }
    }
}

void ChooseBackupSet()
{
    SeparatorPositions noSeparators{};
    OpenListTable(50, noSeparators, "Vorhandene Sicherungen");
    CheckBackupDrive();
    if (DialogKey == 27)
        return leave();

    std::vector<Candidate> candidates = findCandidates();
    while (candidates.empty()) {
        InfoInsertText = driveText();
        ShowInformation(9910, 0, true);
        if (DialogKey == 27)
            return leave();
        const Reply searchElsewhere = AskQuestion(9910, 0, false, true);
        if (searchElsewhere == Reply::Cancel)
            return leave();
        if (searchElsewhere == Reply::Yes) {
            askForBackupDrive();
            if (DialogKey == 27)
                return leave();
        }
        candidates = findCandidates();
    }

    for (const Candidate& candidate : candidates) {
        NewListRow();
        PutRowText(1, IntToPaddedText(candidate.number, 5));
        PutRowText(10, PString<81>(GetLabelText(9802) + ":"));
        PutRowText(16, candidate.timeText);
        RowBuffer.key1 = candidate.number;
        AppendRowBuffer();
        CheckIoResult(201);
    }
    ChosenSetNumber = RowBuffer.key1;
    if (TableDefinitions[TableLevel].rowCount > 1) {
        TableDefinitions[TableLevel].currentRow = static_cast<std::uint16_t>(candidates.size());
        ShowListTable(0);
        if (DialogKey == 27)
            return leave();
        ChosenSetNumber = RowBuffer.key1;
    }
    CloseListTable();

    const std::string setPath =
        driveText() + ":" + BackupFolder + "\\" + backupSetName(static_cast<std::uint32_t>(ChosenSetNumber));
    if (BackupVolumeFile.isOpen())
        BackupVolumeFile.close();
    platform::ioResult();
    BackupVolumeFile.setRecordSize(BackupBlockSize);
    BackupVolumeFile.assign(setPath + std::string(BackupVolumeExtension));
    BackupVolumeFile.reset();
    if (const int io = platform::ioResult(); io != 0) {
        reportUnreadableSetFile(BackupVolumeFile.path(), io);
        DialogKey = 27;
        return;
    }
    platform::RecordFile directory(BackupDirectorySize);
    directory.assign(setPath + std::string(BackupDirectoryExtension));
    directory.reset();
    if (const int io = platform::ioResult(); io != 0) {
        reportUnreadableSetFile(directory.path(), io);
        BackupVolumeFile.close();
        platform::ioResult();
        DialogKey = 27;
        return;
    }
    BackupDirectoryRecord.fill(0);
    if (directory.isOpen())
        directory.read(BackupDirectoryRecord.data());
    directory.close();
    if (platform::ioResult() != 0) {
        BackupVolumeFile.close();
        platform::ioResult();
        DialogKey = 27;
    }
}

}  // namespace talvo
