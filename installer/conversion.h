// The conversion of the master data: the stamp of the current data version (the conversion
// notice of unit umsetzrout runs it; tests call it without a window).
#pragma once

#include "formats/masterrecord.h"

namespace talvo {

// Reads the master record and stamps it with the current data version when the master record's
// version rule (judgeDataVersion) allows it; data too old or newer is refused with its message. Outcome in OperationOk:
// true only for data that carries the current version in the file.
void ConvertMasterData();

}  // namespace talvo
