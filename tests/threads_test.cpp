/*
 * Checks the platform's thread helpers: the processor count, the signal mask of threads started
 * quietly, and the sharing out of work by in_parallel. The first two tests compare the helpers
 * with what the system itself reports, and their POSIX parts are left out on Windows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#include <sched.h>
#endif

#include "platform/in_parallel.h"
#include "platform/threads.h"

namespace zental {
namespace {

#ifndef _WIN32
// With a null new set, pthread_sigmask changes nothing and only reports the calling thread's mask.
sigset_t mask_here() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}
#endif

// A run limited to some processors (taskset, a container) starts threads for
// those, not for every processor of the machine.
TEST(Threads, CountOnlyTheProcessorsTheRunMayUse) {
    EXPECT_GE(platform::usable_processors(), 1u);
#ifndef _WIN32
    // Affinity is set for the calling thread alone, so a thread of its own keeps the restriction
    // away from later tests.
    std::thread([] {
        cpu_set_t all;
        ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(platform::usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
        // Processor 0 may not be allowed here, so the first one in the current set is used.
        int first = 0;
        while (!CPU_ISSET(first, &all)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(platform::usable_processors(), 1u);
    }).join();
#endif
}

TEST(Threads, StartedQuietlyTheyNeverTakeASignalThatEndsTheRun) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows sends the console's ends to a thread of its own";
#else
    const sigset_t before = mask_here();
    sigset_t inside;
    std::jthread thread;
    // A new thread inherits its creator's mask, so it has to be created inside the callback.
    platform::start_threads_quietly([&] { thread = std::jthread([&] { inside = mask_here(); }); });
    // The join must come before inside is read, as the thread writes it.
    thread.join();
    for (const int ending : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1})
        EXPECT_TRUE(sigismember(&inside, ending)) << ending;
    // Its own faults still reach it (a mapped file cut short under it).
    for (const int fault : {SIGBUS, SIGSEGV}) EXPECT_FALSE(sigismember(&inside, fault)) << fault;
    const sigset_t after = mask_here();
    for (int s = 1; s < 32; ++s) EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << "the caller's own mask, " << s;
#endif
}

TEST(Threads, EveryPieceOfWorkRunsOnceAndTheFirstFailureComesOut) {
    // Covers one thread, several, and more threads than the five pieces of the failing run.
    for (const std::size_t threads : {1u, 3u, 8u}) {
        std::vector<std::atomic<int>> runs(20);
        platform::in_parallel(runs.size(), [&](std::size_t i) { ++runs[i]; }, threads);
        for (const auto& count : runs) EXPECT_EQ(count.load(), 1) << threads;
        EXPECT_THROW(platform::in_parallel(
                         5, [](std::size_t i) { if (i == 3) throw std::runtime_error("three"); }, threads),
                     std::runtime_error)
            << threads;
    }
}

}  // namespace
}  // namespace zental
