#include "restore/datensicher.h"

#include "global/global.h"

namespace talvo {

void RunRestore(std::uint16_t /*headingNumber*/, char driveLetter)
{
    // Restoring a backup set is not available yet: a fresh installation gets no data and the
    // run reports that it did not complete.
    BackupDriveLetter = driveLetter;
    OperationOk = false;
}

}  // namespace talvo
