// Unit global: the built-in constants of the installation and the program-wide shared state.
// The facts of the files it shares (the backup set's prefix, block size and data file table, the
// master record's fields and version rule, the row record of list tables) live with their
// formats in formats/, included here so that every unit still finds them through this header.
//
// This is the one place that holds shared state; every variable starts at zero, false or empty
// and ResetSharedState() brings all of them back there (tests use it between runs).
#pragma once

#include "formats/backupformat.h"
#include "formats/masterrecord.h"
#include "formats/rowrecord.h"
#include "platform/platform.h"
#include "platform/pstring.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace talvo {

// ---- Typed constants, in their declaration order ----------------------------------------

inline const PString<20> DataFolder{BackupDataFolder};
inline const PString<20> BackupFolder{"\\WSICH-TALVOD"};
inline const PString<20> SsFilePath{"\\VOVOVAV\\ss.dat"};
inline const PString<10> ProductName{"TALVO"};
// The application title, and the maker's contact person named in the setup window and on the
// closing screen.
inline constexpr std::string_view ApplicationTitle = "TALVO-Setup";
inline constexpr std::string_view ContactPerson = "Annika Berger";

// ---- Folder tree and fixed files ---------------------------------------------------------

inline constexpr std::string_view ProgramFolder = "\\VOVOVAV";
inline constexpr std::string_view MasterFilePath = "\\VOVOVAV\\KASSE\\stamm.dat";

// The handbooks beside the package, in the order the installer copies them into the program
// folder; the media check looks for the same names.
inline constexpr int HandbookCount = 4;
// The name (CP1252) of handbook `which`, 0 .. HandbookCount - 1.
std::string handbookName(int which);

// ---- List tables (shared by the list-table operations and the table viewer) ------------

inline constexpr std::size_t MaxTableLevel = 100;

struct TableDefinition {
    PString<40> rowFileName;
    std::uint16_t rowCount = 0;
    std::uint16_t openingMark = 0;
    std::uint16_t currentRow = 0;
    std::array<std::uint8_t, 23> separators{};  // entries 1..22
    std::array<std::uint8_t, 23> columnWidths{};
    std::uint8_t columnCount = 0;
    std::uint8_t rowTextWidth = 0;
    PString<164> headerText;
};

// ---- Shared state ------------------------------------------------------------------------

extern bool OperationOk;
extern std::int32_t LastIoResult;
extern PString<2> CurrentDrive;
extern bool SetupRestoreMode;
extern MasterRecordBytes MasterRecord;
extern platform::RecordFile MasterFile;
extern std::array<PString<1>, 11> FoundDrives;  // entries 1..10
extern std::uint8_t FoundDriveCount;
extern std::uint8_t ChosenDriveIndex;

// Message dialogs
extern std::uint16_t HelpNumber;
extern std::uint8_t DialogKey;
extern std::uint8_t QuestionAnswer;
extern std::function<void()> ExitProcedure;

// Whether a missing catalogue text is reported (the insert texts are arguments of the getters)
extern bool ShowCatalogueErrors;

// Restore window and restore
extern PString<164> CaptionText;
extern char BackupDriveLetter;
extern std::int32_t ProgressCount;
extern std::int32_t ProgressTotal;
extern std::int32_t ProgressPercent;

// Backup drive dialog
extern std::array<PString<1>, 11> FoundBackupDrives;  // entries 1..10
extern std::uint8_t FoundBackupDriveCount;
extern std::uint8_t ChosenBackupDrive;

// List tables
extern std::uint8_t TableLevel;
extern std::array<TableDefinition, MaxTableLevel + 1> TableDefinitions;  // entries 1..100
extern RowRecord RowBuffer;
extern platform::RecordFile RowFile;
extern bool RowChosen;

// Brings every shared variable back to its start value (closing MasterFile and RowFile).
void ResetSharedState();

// The master data file: binds MasterFile to it on the current drive with its record size and opens
// it (read-only or read/write per the file mode); the I/O result stays pending for the caller.
void OpenMasterFile();
// Reads record 0 into MasterRecord. A record that cannot be read whole leaves MasterRecord as it
// was. Returns the I/O result of the read.
int ReadMasterRecord();

// Master record field access (little-endian).
std::string MasterVersionText();  // the version field's characters (CP1252)
void SetMasterVersionText(std::string_view version);
void PutMasterU16(std::size_t offset, std::uint16_t value);
void PutMasterI32(std::size_t offset, std::int32_t value);
std::uint16_t GetMasterU16(std::size_t offset);
std::int32_t GetMasterI32(std::size_t offset);

}  // namespace talvo
