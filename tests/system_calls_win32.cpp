// The Windows form of system_calls.cpp: the test program's own import table
// is pointed at wrappers of ReadFile and GetFileSizeEx, so the calls the
// program's code makes are seen on their way to the system.
#include "system_calls.h"

#include <windows.h>

#include <io.h>

#include <cstring>
#include <stdexcept>

namespace zental::testing {
namespace {

CallWatch* active = nullptr;

using ReadFileFunction = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using FileSizeFunction = BOOL(WINAPI*)(HANDLE, PLARGE_INTEGER);
ReadFileFunction real_read_file = nullptr;
FileSizeFunction real_file_size = nullptr;

bool watched(HANDLE file) {
    return active != nullptr && active->fd >= 0 && file == reinterpret_cast<HANDLE>(::_get_osfhandle(active->fd));
}

// A read at a given offset (an OVERLAPPED) is what pread is elsewhere.
BOOL WINAPI watched_read_file(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED where) {
    if (where != nullptr && watched(file)) ++active->reads;
    return real_read_file(file, buffer, size, got, where);
}

BOOL WINAPI watched_file_size(HANDLE file, PLARGE_INTEGER size) {
    if (watched(file)) {
        ++active->lengths;
        if (active->before_length) active->before_length();
    }
    return real_file_size(file, size);
}

// Points the entry of `name` imported from kernel32 at `replacement`; the
// entry's old target goes to `original`.
void redirect_import(const char* name, void* replacement, void** original) {
    auto* base = reinterpret_cast<unsigned char*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "kernel32.dll") != 0) continue;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) != 0) continue;
            DWORD protection = 0;
            ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            *original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return;
        }
    }
    throw std::runtime_error(std::string("the test program does not import ") + name);
}

void redirect_once() {
    static const bool done = [] {
        redirect_import("ReadFile", reinterpret_cast<void*>(&watched_read_file),
                        reinterpret_cast<void**>(&real_read_file));
        redirect_import("GetFileSizeEx", reinterpret_cast<void*>(&watched_file_size),
                        reinterpret_cast<void**>(&real_file_size));
        return true;
    }();
    (void)done;
}

}  // namespace

WatchingCalls::WatchingCalls(CallWatch& watch) {
    redirect_once();
    active = &watch;
}
WatchingCalls::~WatchingCalls() { active = nullptr; }

}  // namespace zental::testing
