// mutex-holder NAME...: holds the named mutexes of the platform layer until it is told to stop,
// so the installer (or a test) meets the names as if the cash-book program or a sibling ran.
//
// Prints "holding NAME" for each name taken. When a name is held already it prints
// "exists NAME" and ends with 1 (releasing what it took). Then it waits for the end of its
// standard input, SIGINT or SIGTERM, and ends with 0. TALVO_MUTEX_DIR selects the folder
// of the names, as for the installer.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

extern "C" void stopHolding(int)
{
    _exit(0);  // the kernel releases the names with the process
}

}  // namespace

int main(int argc, char** argv)
{
    namespace platform = talvo::platform;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NAME...\n", argv[0]);
        return 2;
    }
    std::signal(SIGINT, stopHolding);
    std::signal(SIGTERM, stopHolding);
    for (int i = 1; i < argc; ++i) {
        int lastError = 0;
        platform::Handle h = platform::createMutex(argv[i], &lastError);
        if (h == 0) {
            std::printf("error %s\n", argv[i]);
            return 2;
        }
        if (lastError == platform::ErrorAlreadyExists) {
            std::printf("exists %s\n", argv[i]);
            return 1;
        }
        std::printf("holding %s\n", argv[i]);
        std::fflush(stdout);
    }
    char buffer[256];
    while (true) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    return 0;
}
