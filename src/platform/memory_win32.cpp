#include "platform/memory.h"

#include <windows.h>

namespace zental::platform {

// Large pages need a privilege a sysop's account seldom has: blocks are
// plain committed pages, in the units the system reserves address space in.
std::size_t memory_block_unit() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

MemoryBlock map_memory_pages(std::size_t size) {
    void* pages = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) return MemoryBlock{};
    return MemoryBlock{static_cast<std::byte*>(pages), size};
}

// No large pages without the privilege (above).
void prefer_large_pages(void*, std::size_t) {}

void unmap_memory_pages(MemoryBlock block) {
    if (block.data != nullptr) ::VirtualFree(block.data, 0, MEM_RELEASE);
}

}  // namespace zental::platform
