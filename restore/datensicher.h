// Unit datensicher: the restore window and the restore of a backup set.
#pragma once

#include <cstdint>

namespace talvo {

// Restores a backup set from the backup folder of the given drive into the data files; the
// heading text (kind U) is the window caption. OperationOk tells whether it succeeded.
void RunRestore(std::uint16_t headingNumber, char driveLetter);

}  // namespace talvo
