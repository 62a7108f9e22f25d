#include "restore/inventory.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "restore/datensicherlw.h"
#include "viewer/listtables.h"
#include "services/catalogue.h"
#include "services/formatting.h"
#include "services/messages.h"
#include "services/modal.h"

#include <optional>
#include <vector>

namespace talvo {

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

BackupSetChoice leave()
{
    if (TableLevel != 0)
        CloseListTable();
    DialogKey = 27;
    return {};
}

// Question 9910 (search elsewhere?) and, on yes, the backup drive dialog; false when either was
// cancelled.
bool searchAgain()
{
    const Reply searchElsewhere = AskQuestion(9910, 0, false, true);
    if (searchElsewhere == Reply::Cancel)
        return false;
    if (searchElsewhere == Reply::Yes) {
        askForBackupDrive();
        if (DialogKey == 27)
            return false;
    }
    return true;
}

// Lists the candidates, newest preselected, and lets the person choose when there are several;
// the number of the set, or none when the list was cancelled.
std::optional<std::uint16_t> chooseFromList(const std::vector<Candidate>& candidates)
{
    for (const Candidate& candidate : candidates) {
        NewListRow();
        PutRowText(1, IntToPaddedText(candidate.number, 5));
        PutRowText(10, PString<81>(GetLabelText(9802) + ":"));
        PutRowText(16, candidate.timeText);
        RowBuffer.key1 = candidate.number;
        AppendRowBuffer();
        CheckIoResult(201);
    }
    if (TableDefinitions[TableLevel].rowCount > 1) {
        TableDefinitions[TableLevel].currentRow = static_cast<std::uint16_t>(candidates.size());
        ShowListTable(0);
        if (DialogKey == 27)
            return std::nullopt;
    }
    // The chosen row, or the only (newest) one.
    return RowBuffer.key1;
}

BackupSetChoice unreadable(const std::string& path, int io)
{
    reportUnreadableSetFile(path, io);
    DialogKey = 27;
    BackupSetChoice choice;
    choice.result = ChoiceResult::Unreadable;
    choice.io = io;
    choice.file = path;
    choice.cause = "cannot read " + fromCp1252(path);
    return choice;
}

// Opens the set's volume and reads its directory record.
BackupSetChoice openChosenSet(std::uint16_t number)
{
    BackupSetChoice choice;
    ChosenSet& set = choice.set;
    set.number = number;
    set.drive = BackupDriveLetter;
    const std::string name = backupSetName(number);
    set.directoryName = name + std::string(BackupDirectoryExtension);
    const std::string folder = driveText() + ":" + BackupFolder + "\\";
    set.volumeName = folder + name + std::string(BackupVolumeExtension);

    // Read as a byte stream, so that a short last block shows how much of it is there.
    set.volume = std::make_unique<platform::RecordFile>(1);
    set.volume->assign(set.volumeName);
    set.volume->reset();
    if (const int io = platform::ioResult(); io != 0)
        return unreadable(set.volume->path(), io);
    platform::RecordFile directory(1);
    directory.assign(folder + set.directoryName);
    directory.reset();
    int io = platform::ioResult();
    if (io == 0) {
        std::int64_t done = 0;
        directory.blockRead(set.directory.data(), static_cast<std::int64_t>(set.directory.size()), &done);
        io = platform::ioResult();
        // A directory cut short cannot be read whole: told as a set that cannot be read.
        if (io == 0 && done != static_cast<std::int64_t>(set.directory.size()))
            io = platform::IoReadPastEnd;
        directory.close();
        // What was read is taken above; closing a file only read loses nothing.
        platform::ioResult();
    }
    if (io != 0) {
        set.volume->close();
        // The volume is given up; its close cannot change that.
        platform::ioResult();
        return unreadable(directory.path(), io);
    }
    choice.result = ChoiceResult::Chosen;
    return choice;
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

DriveCheck CheckBackupDrive()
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
        // The probe's result is taken above; closing and removing the probe file decide nothing.
        platform::ioResult();

        // Only a missing path or a drive without medium stops the restore; a write-protected
        // medium is fine, since the set is only read.
        if (probe != platform::IoPathNotFound && probe != platform::IoNotReady)
            return {true, probe};
        ShowInformation(9403, 0, true, driveText());
        if (DialogKey == 27 || !searchAgain())
            return {false, probe};
    }
}

BackupSetChoice ChooseBackupSet()
{
    SeparatorPositions noSeparators{};
    OpenListTable(50, noSeparators, "Vorhandene Sicherungen");
    if (!CheckBackupDrive().ready)
        return leave();

    std::vector<Candidate> candidates = findCandidates();
    while (candidates.empty()) {
        ShowInformation(9910, 0, true, driveText());
        if (DialogKey == 27 || !searchAgain())
            return leave();
        candidates = findCandidates();
    }
    const std::optional<std::uint16_t> number = chooseFromList(candidates);
    if (!number)
        return leave();
    CloseListTable();
    return openChosenSet(*number);
}

}  // namespace talvo
