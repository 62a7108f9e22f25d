// lock-holder read|write HOSTFILE: another process holding a file, as the cash-book program would.
//
// Takes a shared (read) or exclusive (write) POSIX record lock on the whole file, prints
// "locked" and waits for the end of its standard input. Prints "busy" and ends with 1 when the
// lock is held elsewhere.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "write") != 0)) {
        std::fprintf(stderr, "usage: %s read|write HOSTFILE\n", argv[0]);
        return 2;
    }
    bool write = std::strcmp(argv[1], "write") == 0;
    int fd = ::open(argv[2], write ? O_RDWR | O_CREAT : O_RDONLY, 0644);
    if (fd < 0) {
        std::perror(argv[2]);
        return 2;
    }
    struct flock fl { };
    fl.l_type = write ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &fl) != 0) {
        std::printf("busy\n");
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    char buffer[256];
    while (true) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    return 0;
}
