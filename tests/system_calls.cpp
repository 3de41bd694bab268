/*
 * Takes the test program's pread and fstat calls, counts those on one watched descriptor and
 * passes every call on. A WatchingCalls object sets the shared `active` pointer and its destructor
 * clears it, so lifetimes must not overlap: the first to end stops the counting for both.
 */
#include "system_calls.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zental::testing {
namespace {

CallWatch* active = nullptr;

template <typename Function>
Function next_definition(const char* name) {
    // RTLD_NEXT looks past this program's own wrapper; calling the function by name would enter
    // the wrapper again without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

WatchingCalls::WatchingCalls(CallWatch& watch) { active = &watch; }
WatchingCalls::~WatchingCalls() { active = nullptr; }

}  // namespace zental::testing

// The program's calls land here first, then go on to the C library.
extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const Pread real = zental::testing::next_definition<Pread>("pread");
    if (zental::testing::active != nullptr && fd == zental::testing::active->fd) ++zental::testing::active->reads;
    return real(fd, buffer, size, offset);
}

extern "C" int fstat(int fd, struct stat* info) {
    using Fstat = int (*)(int, struct stat*);
    static const Fstat real = zental::testing::next_definition<Fstat>("fstat");
    if (zental::testing::active != nullptr && fd == zental::testing::active->fd) {
        ++zental::testing::active->lengths;
        if (zental::testing::active->before_length) zental::testing::active->before_length();
    }
    return real(fd, info);
}
