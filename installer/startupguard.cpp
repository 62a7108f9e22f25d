#include "installer/startupguard.h"

#include "global/global.h"
#include "platform/cp1252.h"
#include "platform/platform.h"
#include "services/messages.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace talvo {

namespace {

platform::Handle guardHandle = 0;

struct GuardName {
    const char* mutex;
    const char* message;
};
constexpr GuardName GuardNames[] = {
    {"TALVO.EXE", "TALVO läuft bereits!"},
    {"BOMTRAX.EXE", "BOMTRAX läuft bereits!"},
    {"FENIK.EXE", "FENIK läuft bereits!"},
};

}  // namespace

bool RunStartupGuard()
{
    // A program under Wine holds its names in the Wine server, which the own names never meet.
    const platform::WineMutexAnswer wine = platform::askWineMutexes();
    if (wine.outcome == platform::WineMutexAnswer::Outcome::NoAnswer)
        std::fprintf(stderr, "start-up guard: %s; programs under Wine are not seen\n", wine.note.c_str());
    for (const GuardName& name : GuardNames) {
        int lastError = 0;
        guardHandle = platform::createMutex(name.mutex, &lastError);
        const bool heldUnderWine = std::find(wine.held.begin(), wine.held.end(), name.mutex) != wine.held.end();
        if (lastError == platform::ErrorAlreadyExists || heldUnderWine) {
            // The application title is not set yet; the box names the installer all the same.
            ShowMessageBox(cp(name.message), std::string(ApplicationTitle));
            return false;
        }
    }
    return true;
}

void FinishSetupUnit()
{
    if (guardHandle != 0)
        platform::closeHandle(guardHandle);
    guardHandle = 0;
}

}  // namespace talvo
