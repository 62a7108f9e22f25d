#include "global/global.h"

#include "formats/littleendian.h"
#include "platform/cp1252.h"

#include <algorithm>

namespace talvo {

std::string handbookName(int which)
{
    switch (which) {
    case 0:
        return ProductName + "-Handbuch.pdf";
    case 1:
        return cp("Informationen zu ") + ProductName + "-Demo.pdf";
    case 2:
        return cp("Ratgeber für Vereinsbuchführung.pdf");
    default:
        return cp("Struktur des Kontenrahmens.pdf");
    }
}

bool OperationOk = false;
std::int32_t LastIoResult = 0;
PString<2> CurrentDrive;
bool SetupRestoreMode = false;
MasterRecordBytes MasterRecord{};
platform::RecordFile MasterFile{MasterRecordSize};
std::array<PString<1>, 11> FoundDrives{};
std::uint8_t FoundDriveCount = 0;
std::uint8_t ChosenDriveIndex = 0;

std::uint16_t HelpNumber = 0;
std::uint8_t DialogKey = 0;
std::uint8_t QuestionAnswer = 0;
std::function<void()> ExitProcedure;

bool ShowCatalogueErrors = false;

PString<164> CaptionText;
char BackupDriveLetter = 0;
std::int32_t ProgressCount = 0;
std::int32_t ProgressTotal = 0;
std::int32_t ProgressPercent = 0;

std::array<PString<1>, 11> FoundBackupDrives{};
std::uint8_t FoundBackupDriveCount = 0;
std::uint8_t ChosenBackupDrive = 0;

std::uint8_t TableLevel = 0;
std::array<TableDefinition, MaxTableLevel + 1> TableDefinitions{};
RowRecord RowBuffer{};
platform::RecordFile RowFile{RowRecordSize};
bool RowChosen = false;

void ResetSharedState()
{
    OperationOk = false;
    LastIoResult = 0;
    CurrentDrive.clear();
    SetupRestoreMode = false;
    MasterRecord.fill(0);
    if (MasterFile.isOpen())
        MasterFile.close();
    MasterFile.setRecordSize(MasterRecordSize);
    FoundDrives = {};
    FoundDriveCount = 0;
    ChosenDriveIndex = 0;

    HelpNumber = 0;
    DialogKey = 0;
    QuestionAnswer = 0;
    ExitProcedure = nullptr;

    ShowCatalogueErrors = false;

    CaptionText.clear();
    BackupDriveLetter = 0;
    ProgressCount = 0;
    ProgressTotal = 0;
    ProgressPercent = 0;

    FoundBackupDrives = {};
    FoundBackupDriveCount = 0;
    ChosenBackupDrive = 0;

    TableLevel = 0;
    TableDefinitions = {};
    RowBuffer = {};
    if (RowFile.isOpen())
        RowFile.close();
    RowFile.setRecordSize(RowRecordSize);
    RowChosen = false;
    // A reset starts from nothing pending: closing a row file that is gone has nothing to report.
    platform::ioResult();
}

void OpenMasterFile()
{
    if (MasterFile.isOpen()) {
        MasterFile.close();
        // The file is bound anew below; a failed close of the old binding loses nothing.
        platform::ioResult();
    }
    MasterFile.assign(MasterFilePath);
    MasterFile.setRecordSize(MasterRecordSize);
    MasterFile.reset();
}

int ReadMasterRecord()
{
    MasterRecordBytes record = MasterRecord;
    MasterFile.seek(0);
    // A failed seek fails the read after it too, whose result is returned.
    platform::ioResult();
    MasterFile.read(record.data());
    const int result = platform::ioResult();
    if (result == platform::IoOk)
        MasterRecord = record;
    return result;
}

std::string MasterVersionText()
{
    return masterVersionText(MasterRecord);
}

void SetMasterVersionText(std::string_view version)
{
    // Cut to the field, as every text of the program is cut on assignment.
    putMasterVersionText(MasterRecord, version.substr(0, MasterField::DataVersionMax));
}

void PutMasterU16(std::size_t offset, std::uint16_t value)
{
    le::writeU16(MasterRecord, offset, value);
}

void PutMasterI32(std::size_t offset, std::int32_t value)
{
    le::writeI32(MasterRecord, offset, value);
}

std::uint16_t GetMasterU16(std::size_t offset)
{
    return le::readU16(MasterRecord, offset);
}

std::int32_t GetMasterI32(std::size_t offset)
{
    return le::readI32(MasterRecord, offset);
}

}  // namespace talvo
