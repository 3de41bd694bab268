#include "platform/threads.h"

#include <bit>
#include <cstdint>
#include <windows.h>

namespace zental::platform {

// Windows delivers Ctrl-C and the console's close on a thread of its own:
// the other threads never take them.
SignalMask block_ending_signals_here() { return SignalMask{}; }

void restore_signal_mask(const SignalMask&) {}

unsigned usable_processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace zental::platform
