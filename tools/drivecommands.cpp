// talvo-medium drives: the drive map as the installer sees it.

#include "platform/platform.h"
#include "tools/mediumcommands.h"
#include "tools/mediumfiles.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace talvo::medium {

int drivesList()
{
    std::string error;
    if (!platform::loadDriveMap(&error))
        throw ToolError(error);
    if (!platform::wineDriveMapPrefix().empty()) {
        std::cout << "Drive map: Wine's drive map of the prefix " << platform::wineDriveMapPrefix().string()
                  << " (TALVO_DRIVES is not set)\n";
    } else if (platform::usingDefaultDriveMap()) {
        std::cout << "Drive map: the default map (TALVO_DRIVES is not set)\n";
    } else {
        std::cout << "Drive map: TALVO_DRIVES=" << platform::driveMapFolder().string() << "\n";
    }
    std::cout << "drive  ready  free bytes       write-protected  host folder\n";
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const platform::DriveInfo info = platform::driveInfo(letter);
        const char* ready = "yes";
        switch (info.state) {
        case platform::DriveState::Absent:
            continue;
        case platform::DriveState::NoMedium:
            ready = "no";
            break;
        case platform::DriveState::Faulty:
            ready = "fault";
            break;
        case platform::DriveState::Ready:
        case platform::DriveState::WriteProtected:
            break;
        }
        const std::int64_t free = platform::diskFree(letter);
        char line[96];
        std::snprintf(line, sizeof line, "%c:     %-5s  %-15s  %-15s  ", letter, ready,
                      free < 0 ? "-" : std::to_string(free).c_str(),
                      info.state == platform::DriveState::WriteProtected ? "yes" : "no");
        std::cout << line << info.root.string() << "\n";
    }
    return 0;
}

}  // namespace talvo::medium
