/*
 * Blocks signals in the calling thread, handing back its earlier mask as plain bytes, and counts
 * the processors open to the process. A mask belongs to one thread, so the restore must run on the
 * thread that blocked.
 */
#include "platform/threads.h"

#include <csignal>
#include <initializer_list>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace zental::platform {

static_assert(sizeof(sigset_t) <= sizeof(SignalMask::bytes), "a signal set fits the saved mask");

SignalMask block_ending_signals_here() {
    sigset_t ending;
    sigfillset(&ending);
    // A thread's own faults are delivered to it whatever its mask: blocked,
    // they would end the process instead of reaching their handler.
    for (const int fault : {SIGBUS, SIGSEGV, SIGILL, SIGFPE, SIGTRAP, SIGSYS}) sigdelset(&ending, fault);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &ending, &before);
    SignalMask saved{};
    std::memcpy(saved.bytes, &before, sizeof before);
    return saved;
}

void restore_signal_mask(const SignalMask& mask) {
    sigset_t before;
    std::memcpy(&before, mask.bytes, sizeof before);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

unsigned usable_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Fails with EINVAL where the kernel's mask is wider than cpu_set_t (1024 processors in
    // glibc); the count below then ignores affinity.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned machine = std::thread::hardware_concurrency();
    // hardware_concurrency may give 0 when it cannot tell, and the result must be at least 1.
    return machine > 0 ? machine : 1;
}

}  // namespace zental::platform
