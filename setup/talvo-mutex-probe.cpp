// talvo-mutex-probe.exe: a Windows console program, run by the installer under Wine, that asks
// the Wine server whether a program there holds the cash-book program's or a sibling's named
// mutex. It takes no arguments: the names are its own.
//
// Prints one line per name, "held NAME" or "free NAME", then "done"; exit code 0. A name counts
// as held only when the mutex already existed (ERROR_ALREADY_EXISTS), as the guard judges it.
#include <windows.h>

namespace {

const char* const Names[] = {"TALVO.EXE", "BOMTRAX.EXE", "FENIK.EXE"};

void put(HANDLE out, const char* text)
{
    DWORD length = 0;
    while (text[length] != '\0')
        ++length;
    DWORD written = 0;
    WriteFile(out, text, length, &written, nullptr);
}

}  // namespace

int main()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (const char* name : Names) {
        // No initial ownership: the probe only learns whether the name exists, and closes it at once.
        const HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
        const bool held = GetLastError() == ERROR_ALREADY_EXISTS;
        if (mutex != nullptr)
            CloseHandle(mutex);
        put(out, held ? "held " : "free ");
        put(out, name);
        put(out, "\n");
    }
    put(out, "done\n");
    return 0;
}
