// The restore of a backup set into the data folder, apart from its window: the set is judged
// whole, decoded into staging files and only then moved into place, STAMM.DAT last; the data
// files it replaces are kept in the first free folder ALTnnn of the data folder.
#pragma once

#include "formats/backupformat.h"
#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

// MovedListName (formats) is the list of files a restore is moving in, in the data folder from
// before its first move until STAMM.DAT is in place. A run that finds it removes what an
// interrupted restore had moved in, so that only the user's own files are ever kept in ALTnnn.

enum class RestoreResult {
    Done,
    Damaged,  // the set is not whole or not one this program takes: nothing was touched
    Unreadable,  // the volume cannot be opened or read (io says why): nothing was touched
    NoRoom,  // the decoded data do not fit the drive (bytesNeeded): nothing was touched
    KeptFoldersFull,  // a file would have to be kept but ALT001 to ALT999 all exist: nothing was touched
    TwinNames,  // two files in the data folder are one name of the set (twins): nothing was touched
    Changed,  // the volume changed while it was read: nothing was moved
    FolderInTheWay,  // a folder holds a staging name (twins[0]): nothing was touched
    Failed,  // writing a staging file or moving into place failed; what had moved was taken back
    PartlyMoved,  // moving into place failed and not all of it could be taken back (keptFolder holds
                  // what was kept); the list of moved files tells the next run
};

struct RestoreOutcome {
    RestoreResult result = RestoreResult::Failed;
    int io = 0;  // the I/O result behind Unreadable or Failed, when there is one
    std::uint64_t bytesNeeded = 0;  // NoRoom: the bytes the data files take
    std::string cause;  // what was wrong, in English, for standard error and tests
    std::optional<BackupProblem> problem;  // Damaged, Unreadable, Changed: what the set's reader found
    std::vector<std::string> twins;  // TwinNames: the two names in the data folder (CP1252)
    std::string keptFolder;  // PartlyMoved: the folder that keeps the user's files (program path)
    bool ok() const { return result == RestoreResult::Done; }
};

struct RestoreProgress {
    std::function<void(std::uint16_t progressDivisor)> begin;  // before the first record is written
    std::function<void()> record;  // after each record written
};

// A set as its chooser hands it over: the directory record, the names causes give its two files,
// and its volume, which the chooser opened for reading as a byte stream (records of one byte, so
// that a short last block shows its bytes) and closes after the restore.
struct BackupSetToRestore {
    std::span<const std::uint8_t> directoryRecord;
    std::string_view directoryName;
    std::string_view volumeName;
    platform::RecordFile& volume;
};

// Restores the set into the data folder of the current drive.
[[nodiscard]] RestoreOutcome restoreBackupSet(const BackupSetToRestore& set, const RestoreProgress& progress = {});
// The same for a set whose volume is the file `volumePath`, opened here and closed again.
[[nodiscard]] RestoreOutcome restoreBackupSet(std::span<const std::uint8_t> directoryRecord,
                                              std::string_view directoryName, std::string_view volumePath,
                                              const RestoreProgress& progress = {});

// The size of an open volume in bytes.
std::uint64_t volumeBytes(platform::RecordFile& volume);

// Removes what an interrupted restore had moved into the data folder, as its list of moved files
// names it, and the list itself; the user's files it had kept stay in their ALTnnn folder. Returns
// that folder (a program path) when the next restore may keep its files there too, else "".
std::string undoInterruptedRestore();

// Removes the list of moved files when the master file is in place: the restore it belonged to
// is over (it moved the master file in last, or the user put their own back), and from then on
// every file in the data folder is the user's.
void forgetMovedList();

}  // namespace talvo
