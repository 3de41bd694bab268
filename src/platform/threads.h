#pragma once
// Threads beside the run's own, kept out of its end: the signals that end a
// run (Ctrl-C, a hang-up, a kill) must reach the thread whose handler
// restores the terminal and holds the end while the bulletin is committed,
// never one of the others; faults of a thread's own (a mapped file cut short
// under it) still reach that thread.
#include <system_error>
#include <thread>
#include <utility>

namespace zental::platform {

// The calling thread's signal mask, saved to be put back.
struct SignalMask {
    alignas(8) unsigned char bytes[128];
};

// Blocks the ending signals in the calling thread (threads it starts then
// inherit the block) and returns the mask as it was.
SignalMask block_ending_signals_here();

void restore_signal_mask(const SignalMask& mask);

// The processors this process may run on (at least 1): those its affinity
// allows (taskset, a container's set), not every processor the machine has.
unsigned usable_processors();

// Runs `start`, which starts threads, so that those threads never take an
// ending signal.
template <typename Start>
void start_threads_quietly(Start&& start) {
    const SignalMask saved = block_ending_signals_here();
    try {
        start();
    } catch (...) {
        restore_signal_mask(saved);
        throw;
    }
    restore_signal_mask(saved);
}

// Starts `work` on one such thread. False where the system gives none: the
// caller then does the work itself.
template <typename Work>
bool start_thread_quietly(std::jthread& thread, Work&& work) {
    bool started = false;
    start_threads_quietly([&] {
        try {
            thread = std::jthread(std::forward<Work>(work));
            started = true;
        } catch (const std::system_error&) {
        }
    });
    return started;
}

}  // namespace zental::platform
