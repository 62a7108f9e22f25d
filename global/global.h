// Unit global: the built-in constants of the installation and the program-wide shared state.
//
// This is the one place that holds shared state; every variable starts at zero, false or empty
// and ResetSharedState() brings all of them back there (tests use it between runs).
#pragma once

#include "platform/platform.h"
#include "platform/pstring.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace talvo {

// ---- Typed constants, in their declaration order ----------------------------------------

inline const PString<3> BackupFilePrefix{"KAS"};
inline const PString<20> DataFolder{"\\VOVOVAV\\KASSE\\"};
inline const PString<20> BackupFolder{"\\WSICH-TALVOD"};
inline const PString<20> SsFilePath{"\\VOVOVAV\\ss.dat"};
inline const PString<10> ProductName{"TALVO"};
// The application title, and the maker's contact person named in the setup window and on the
// closing screen.
inline constexpr std::string_view ApplicationTitle = "TALVO-Setup";
inline constexpr std::string_view ContactPerson = "Annika Berger";
inline constexpr std::uint16_t BackupBlockSize = 4096;

struct DataFileEntry {
    std::string_view name;       // file name inside DataFolder; empty = unused row
    std::uint16_t recordSize;
    std::uint8_t firstRecordAbridged;  // 1: the first record is stored with its first 14 bytes
};
inline constexpr std::size_t DataFileTableRows = 50;
inline constexpr std::array<DataFileEntry, DataFileTableRows> DataFileTable = {{
    {"STAMM.DAT", 2243, 0},
    {"KASSEDAT.DAT", 81, 1},
    {"KASSEDAT.IX1", 345, 1},
    {"PP.DAT", 1198, 0},
    {"ERRTEXT.DAT", 266, 0},
}};

// ---- Folder tree and fixed files ---------------------------------------------------------

inline constexpr std::string_view ProgramFolder = "\\VOVOVAV";
inline constexpr std::string_view MasterFilePath = "\\VOVOVAV\\KASSE\\stamm.dat";
inline constexpr std::string_view CurrentDataVersion = "4.3";

// ---- Master data record ------------------------------------------------------------------

inline constexpr std::size_t MasterRecordSize = 2243;
namespace MasterField {
inline constexpr std::size_t SignalTones = 75;      // 1 byte, nonzero = on
inline constexpr std::size_t ConversionByte = 77;   // 1 byte, cleared by the conversion
inline constexpr std::size_t DataVersion = 79;      // length byte + characters, ends before 93
inline constexpr std::size_t DataVersionMax = 13;   // characters that fit before offset 93
inline constexpr std::size_t TerminationKind = 93;  // 2 = fatal I/O error, 4 = program error
inline constexpr std::size_t IoResult = 96;         // unsigned 16-bit little-endian
inline constexpr std::size_t ErrorLocation = 319;   // signed 32-bit little-endian
}  // namespace MasterField

using MasterRecordBytes = std::array<std::uint8_t, MasterRecordSize>;

// ---- List tables (shared by the list-table operations and the table viewer) ------------

inline constexpr std::size_t RowRecordSize = 177;
inline constexpr std::size_t MaxTableLevel = 100;

struct RowRecord {
    PString<1> fontColour;
    PString<1> backgroundColour;
    std::uint8_t strikeOut = 0;
    std::uint8_t italic = 0;
    std::int32_t key1 = 0;
    std::int16_t key2 = 0;
    PString<164> text;
};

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

// Insert texts of the catalogue
extern PString<50> ErrorInsertText;
extern PString<80> QuestionInsertText;
extern PString<50> InfoInsertText;
extern PString<50> LabelInsertText;
extern PString<50> HelpInsertText;
extern bool ShowCatalogueErrors;

// Restore window and restore
extern PString<164> CaptionText;
extern char BackupDriveLetter;
extern std::int32_t ProgressCount;
extern std::int32_t ProgressTotal;
extern std::int32_t ProgressPercent;
extern std::int32_t ChosenSetNumber;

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
