#include "services/sharedservices.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/catalogue.h"
#include "services/formatting.h"
#include "services/messages.h"

#include <QCursor>
#include <QGuiApplication>
#include <array>

namespace talvo {

namespace {
constexpr std::int64_t RequiredFreeBytes = 8000000;
constexpr std::int64_t CopyBlock = 4096;
}  // namespace

void NoOperation()
{
}

void InitSharedServices(std::function<void()> exitProcedure)
{
    ExitProcedure = exitProcedure;
    platform::addExitProc([] {
        if (ExitProcedure)
            ExitProcedure();
    });
    OperationOk = false;
    CurrentDrive = firstChars(platform::currentDir(), 2);

    platform::SearchRec found;
    LastIoResult = platform::findFirst(CurrentDrive + std::string(ProgramFolder), platform::AttrDirectory, found);
    platform::findClose(found);
    if (LastIoResult != 0) {
        ShowMessageBox(cp("Ordner \\VOVOVAV gelöscht oder in einen Unterordner verschoben."));
        return;
    }

    LoadCatalogueIndex("\\VOVOVAV\\TDB");
    if (!CatalogueOk) {
        ShowMessageBox(cp("DATEIEN fehlen; führen Sie bitte den SETUP-Lauf nochmals durch."));
        return;
    }

    HelpNumber = 0;
    RowChosen = false;
    TableLevel = 0;
    ShowCatalogueErrors = true;

    if (platform::diskFree(0) < RequiredFreeBytes) {
        ShowInformation(9601, 0, false, IntToPaddedText(8, 0).view());
        return;
    }
    OperationOk = true;
    SetupRestoreMode = false;
    DialogKey = 0;
}

void BusyCursorOn()
{
    if (QGuiApplication::instance() == nullptr)
        return;
    if (QGuiApplication::overrideCursor() != nullptr)
        QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void BusyCursorOff()
{
    if (QGuiApplication::instance() == nullptr)
        return;
    // The arrow, not the default cursor, as the screen-wide cursor.
    if (QGuiApplication::overrideCursor() != nullptr)
        QGuiApplication::changeOverrideCursor(QCursor(Qt::ArrowCursor));
    else
        QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
}

std::string temporaryNameFor(std::string_view target)
{
    return std::string(target) + std::string(TemporarySuffix);
}

CopyOutcome CopyFileTelling(std::string_view source, std::string_view target)
{
    const std::string from = firstChars(source, 80);
    const std::string to = firstChars(target, 80);
    const std::string temporary = temporaryNameFor(to);
    platform::RecordFile in(1);
    platform::RecordFile out(1);
    in.assign(from);
    in.reset();
    LastIoResult = platform::ioResult();
    if (LastIoResult != 0) {
        const bool missing = LastIoResult == platform::IoFileNotFound || LastIoResult == platform::IoPathNotFound;
        return {missing ? CopyOutcome::NoSource : CopyOutcome::Failed, LastIoResult};
    }

    const std::int64_t needed = in.size() + CopyBlock;
    if (platform::diskFree(0) < needed) {
        in.close();
        // The source was only read; the outcome is the missing room.
        platform::ioResult();
        return {CopyOutcome::NoRoom, 0};
    }
    out.assign(temporary);
    out.createNew();
    LastIoResult = platform::ioResult();
    if (LastIoResult != 0) {
        in.close();
        // The create's result, kept above, is the cause; closing the read source adds none.
        platform::ioResult();
        return {CopyOutcome::Failed, LastIoResult};
    }

    std::array<std::uint8_t, CopyBlock> buffer{};
    int io = 0;
    bool whole = true;
    while (whole && !in.eof()) {
        std::int64_t read = 0;
        std::int64_t written = 0;
        in.blockRead(buffer.data(), CopyBlock, &read);
        // A read error, or a read that moves nothing and would never reach the end.
        if ((io = platform::ioResult()) != 0 || read == 0) {
            whole = false;
            break;
        }
        out.blockWrite(buffer.data(), read, &written);
        // A full disk moves fewer bytes without a result: the count tells.
        if ((io = platform::ioResult()) != 0 || written != read)
            whole = false;
    }
    if (whole) {
        out.flush();
        io = platform::ioResult();
        whole = io == 0;
    }
    out.close();
    in.close();
    if (const int closed = platform::ioResult(); closed != 0 && whole) {
        io = closed;
        whole = false;
    }
    if (whole) {
        const int moved = platform::renameFile(temporary, to);
        if (moved != 0) {
            LastIoResult = moved;
            io = moved;
            whole = false;
        }
    }
    if (!whole)
        platform::deleteFile(temporary);
    return {whole ? CopyOutcome::Copied : CopyOutcome::Failed, io};
}

bool CopyWholeFile(std::string_view source, std::string_view target)
{
    return CopyFileTelling(source, target).ok();
}

std::string TwinFilesText(std::string_view folder, std::string_view first, std::string_view second)
{
    return cp("Im Ordner ") + std::string(folder) + cp(" gibt es die Dateien ") + std::string(first) + cp(" und ")
        + std::string(second)
        + cp(", deren Namen das Setup nicht unterscheiden kann. Bitte benennen Sie eine der beiden um oder "
             "verschieben Sie sie an eine andere Stelle und starten Sie das Setup erneut. Die Daten bleiben "
             "unverändert.");
}

std::string FolderInTheWayText(std::string_view folder, std::string_view name)
{
    return cp("Im Ordner ") + std::string(folder) + cp(" gibt es einen Ordner ") + std::string(name)
        + cp(", wo das Setup eine Datei anlegen muss. Bitte verschieben oder löschen Sie diesen Ordner und starten "
             "Sie das Setup erneut. Die Daten bleiben unverändert.");
}

std::string KeptFolderPath(int number)
{
    std::string digits = std::to_string(number);
    digits.insert(0, 3 - digits.size(), '0');
    return DataFolder.str() + std::string(KeptFolderPrefix) + digits;
}

std::string FreeKeptFolder()
{
    for (int n = 1; n <= KeptFolderLimit; ++n) {
        std::string folder = KeptFolderPath(n);
        if (!platform::folderExists(folder) && !platform::fileExists(folder))
            return folder;
    }
    return {};
}

std::string CreateKeptFolder()
{
    const std::string folder = FreeKeptFolder();
    return !folder.empty() && platform::createDir(folder) == 0 ? folder : std::string();
}

}  // namespace talvo
