// time_run DIR INPUT OUTPUT COMMAND [ARGUMENT...]
//
// Runs COMMAND once in folder DIR with standard input from INPUT and standard
// output (and standard error) to OUTPUT, and prints "SECONDS PEAK_KIB": the
// wall-clock time from just before the start to the end of the process, and
// its peak resident memory. Timing inside one small program keeps the shell's
// own start-up out of figures of a millisecond or two. Ends with status 125
// when the command cannot be run or fails.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

int fail(const char* what) {
    std::perror(what);
    return 125;
}

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: time_run DIR INPUT OUTPUT COMMAND [ARGUMENT...]\n", stderr);
        return 125;
    }
    if (::chdir(argv[1]) != 0) return fail(argv[1]);
    const int in = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(argv[2]);
    const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return fail(argv[3]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);

    const double start = now_seconds();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[4], &actions, nullptr, argv + 4, environ);
    if (spawned != 0) {
        errno = spawned;
        return fail(argv[4]);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) return fail("wait4");
    }
    const double end = now_seconds();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "time_run: %s did not end with status 0\n", argv[4]);
        return 125;
    }
    std::printf("%.6f %ld\n", end - start, usage.ru_maxrss);
    return 0;
}
