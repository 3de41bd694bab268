#include "platform/mapped_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace zental::platform {
namespace {

// The views open at once (the scan's, the period pass's up to sixteen
// threads', the history's), each in a slot of its own; the handler reads their bounds, so
// they live in lock-free atomics. A slot is taken by setting its end first
// and freed by clearing its begin first, so that the handler never sees a
// range larger than a view.
constexpr std::size_t view_slots = 32;
std::atomic<std::uintptr_t> view_begin[view_slots]{};
std::atomic<std::uintptr_t> view_end[view_slots]{};
std::atomic<bool> slot_taken[view_slots]{};
std::atomic<std::uintptr_t> page_mask{0};

bool inside_a_view(std::uintptr_t address) {
    for (std::size_t i = 0; i < view_slots; ++i) {
        const std::uintptr_t begin = view_begin[i].load();
        if (begin != 0 && address >= begin && address < view_end[i].load()) return true;
    }
    return false;
}
struct sigaction previous_action {};
std::atomic<bool> handler_installed{false};
std::once_flag handler_once;

// A fault inside the open view means the file was cut short under it: put a
// page of zeros there and let the read go on. Any other fault is not ours:
// the handler that was there before (or the default) gets it when the access
// is made again.
void on_bus_error(int signal_number, siginfo_t* info, void* context) {
    const int saved_errno = errno;  // the interrupted code may be about to read it
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code > 0 && inside_a_view(address)) {
        const std::uintptr_t page = address & page_mask.load();
        void* zeros = ::mmap(reinterpret_cast<void*>(page), ~page_mask.load() + 1, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            errno = saved_errno;
            return;
        }
    }
    // A handler that takes the details (the one that ends the run) gets
    // them as they are: it tells a kill from a fault by them.
    if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
        previous_action.sa_sigaction(signal_number, info, context);
        errno = saved_errno;
        return;
    }
    ::sigaction(SIGBUS, &previous_action, nullptr);
    // A SIGBUS sent by a process (kill) comes back no other way.
    if (info->si_code <= 0) ::raise(SIGBUS);
    errno = saved_errno;
}

void install_handler() {
    std::call_once(handler_once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGBUS, &action, &previous_action) == 0) handler_installed = true;
    });
}

}  // namespace

std::size_t view_alignment() {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

std::optional<FileView> map_file_view(int fd, std::int64_t offset, std::size_t length) {
    if (length == 0 || offset < 0 || static_cast<std::size_t>(offset) % view_alignment() != 0) return std::nullopt;
    install_handler();
    if (!handler_installed) return std::nullopt;
    std::size_t slot = 0;
    for (bool expected = false; slot < view_slots; ++slot, expected = false)
        if (slot_taken[slot].compare_exchange_strong(expected, true)) break;
    if (slot == view_slots) return std::nullopt;  // every slot in use: read instead
    void* data = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (data == MAP_FAILED) {
        slot_taken[slot].store(false);
        return std::nullopt;
    }
    ::madvise(data, length, MADV_SEQUENTIAL);
    page_mask.store(~(static_cast<std::uintptr_t>(view_alignment()) - 1));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    view_end[slot].store(begin + length);
    view_begin[slot].store(begin);
    return FileView{static_cast<const std::uint8_t*>(data), offset, length};
}

void unmap_file_view(FileView& view) {
    if (view.data == nullptr) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(view.data);
    for (std::size_t slot = 0; slot < view_slots; ++slot) {
        if (view_begin[slot].load() != begin) continue;
        view_begin[slot].store(0);
        view_end[slot].store(0);
        ::munmap(const_cast<std::uint8_t*>(view.data), view.length);
        slot_taken[slot].store(false);
        view = FileView{};
        return;
    }
    ::munmap(const_cast<std::uint8_t*>(view.data), view.length);
    view = FileView{};
}

}  // namespace zental::platform
