// wine-mutex-holder.exe NAME: run under Wine by the tests, as the cash-book program holds its
// name. Creates the named mutex with initial ownership, prints "held NAME" (or "exists NAME"
// and ends with 1), then holds it until its standard input ends.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const HANDLE mutex = CreateMutexA(nullptr, TRUE, argv[1]);
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    std::printf("%s %s\n", existed ? "exists" : "held", argv[1]);
    std::fflush(stdout);
    if (existed || mutex == nullptr)
        return 1;
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) { }
    CloseHandle(mutex);
    return 0;
}
