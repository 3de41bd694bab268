// pty_run OUTPUT COMMAND [ARGUMENT...]
//
// Runs COMMAND with its standard output and standard error on a fresh 80x25
// pseudo-terminal (TERM=xterm, standard input left as it is) and copies what
// it writes there to OUTPUT. Ends with the command's exit status. A terminal
// for the benchmarks that costs next to nothing itself, unlike script(1),
// which starts a shell and stty first.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

int fail(const char* what) {
    std::perror(what);
    return 125;
}

bool write_all(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: pty_run OUTPUT COMMAND [ARGUMENT...]\n");
        return 125;
    }
    const int output = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0) return fail(argv[1]);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return fail("pseudo-terminal");
    const char* slave_name = ::ptsname(master);
    if (slave_name == nullptr) return fail("ptsname");
    const int slave = ::open(slave_name, O_RDWR | O_NOCTTY);
    if (slave < 0) return fail(slave_name);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    if (::ioctl(slave, TIOCSWINSZ, &size) != 0) return fail("TIOCSWINSZ");

    const pid_t pid = ::fork();
    if (pid < 0) return fail("fork");
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close(slave);
        ::close(master);
        ::close(output);
        ::setenv("TERM", "xterm", 1);
        ::execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        ::_exit(127);
    }
    ::close(slave);

    // Until every copy of the terminal's other end is closed (EIO on Linux).
    static char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!write_all(output, buffer, n)) return fail(argv[1]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
