// stamm-reader.exe MASTERFILE FOLDER: run under Wine by the tests, as the cash-book program
// would read its data. Prints "version TEXT" (the data version of the master record, the length
// byte at offset 79), then "file NAME" for every file of FOLDER; exit code 1 when the master file
// cannot be opened or is too short.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s: %lu\n", argv[1], GetLastError());
        return 1;
    }
    unsigned char record[93] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(file, record, sizeof record, &got, nullptr);
    CloseHandle(file);
    if (!read || got != sizeof record || record[79] > 13) {
        std::printf("master record too short or damaged\n");
        return 1;
    }
    std::printf("version %.*s\n", record[79], reinterpret_cast<const char*>(record + 80));
    char pattern[MAX_PATH];
    std::snprintf(pattern, sizeof pattern, "%s\\*", argv[2]);
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                std::printf("file %s\n", found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return 0;
}
