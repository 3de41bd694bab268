#pragma once
// Counts the calls zental makes to the system on one descriptor, from
// wrappers around the C library's functions in the test program, so that
// tests can see how a file is read without counters in the program itself.
#include <functional>

namespace zental::testing {

struct CallWatch {
    int fd = -1;
    long reads = 0;    // pread calls on fd
    long lengths = 0;  // fstat calls on fd: the file's length measured
    // Runs just before each fstat on fd: a test plays the board there.
    std::function<void()> before_length;
};

// While alive, the calls on `watch.fd` are counted into `watch`.
struct WatchingCalls {
    explicit WatchingCalls(CallWatch& watch);
    ~WatchingCalls();
    WatchingCalls(const WatchingCalls&) = delete;
    WatchingCalls& operator=(const WatchingCalls&) = delete;
};

}  // namespace zental::testing
