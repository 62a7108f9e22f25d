// The conversion of the master data: the stamp of the current data version (the conversion
// notice of unit umsetzrout runs it; tests call it without a window).
#pragma once

#include "formats/masterrecord.h"

#include <string>

namespace talvo {

// How the conversion ended: the data's verdict, the I/O result of a stamp that could not be
// written, and the message (CP1252) that tells a refusal.
struct ConversionOutcome {
    enum class Kind {
        Current,  // the data carried the current version already
        Converted,  // stamped with the current version, in the file
        TooOld,  // older than the oldest version that can be converted
        Newer,  // newer than this setup
        NotWritten,  // the stamp could not be written: the file keeps its old version
    };
    Kind kind = Kind::Current;
    int io = 0;
    std::string message;
    bool ok() const { return kind == Kind::Current || kind == Kind::Converted; }
};

// The conversion itself, nothing shown: reads the master record (into MasterRecord) and stamps
// the file when the version rule allows it. MasterRecord keeps the old version unless the file
// has the new one.
[[nodiscard]] ConversionOutcome ConvertMasterFile();

// Reads the master record and stamps it with the current data version when the master record's
// version rule (judgeDataVersion) allows it; data too old or newer is refused with its message. Outcome in OperationOk:
// true only for data that carries the current version in the file.
// Runs ConvertMasterFile and tells a refusal in the plain message box.
void ConvertMasterData();

}  // namespace talvo
