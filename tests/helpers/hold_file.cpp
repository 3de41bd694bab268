// hold_file MODE PATH: holds PATH open the way another program on the board's
// machine would, says "held" on standard output, and lets go when standard
// input ends or brings a byte. A helper of the Windows tests.
//   exclusive  read and write, no sharing at all
//   reading    read only, sharing read (a caller reading the bulletin)
//   locked     read and write, sharing everything, the whole file locked
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: hold_file exclusive|reading|locked PATH\n", stderr);
        return 2;
    }
    const char* mode = argv[1];
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD share = 0;
    if (std::strcmp(mode, "reading") == 0) {
        access = GENERIC_READ;
        share = FILE_SHARE_READ;
    } else if (std::strcmp(mode, "locked") == 0) {
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    } else if (std::strcmp(mode, "exclusive") != 0) {
        std::fputs("hold_file: unknown mode\n", stderr);
        return 2;
    }
    HANDLE file = CreateFileA(argv[2], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("failed %lu\n", GetLastError());
        return 1;
    }
    OVERLAPPED whole{};
    if (std::strcmp(mode, "locked") == 0 &&
        !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        std::printf("failed %lu\n", GetLastError());
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char byte;
    DWORD got = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr);
    CloseHandle(file);
    return 0;
}
