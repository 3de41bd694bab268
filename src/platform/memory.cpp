#include "platform/memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace zental::platform {

namespace {

// The large page of x86-64 and of 64-bit ARM with 4 KiB pages: a range this
// size and this aligned can be one page when the system allows it.
constexpr std::size_t large_page = std::size_t{2} << 20;

}  // namespace

std::size_t memory_block_unit() { return large_page; }

MemoryBlock map_memory_pages(std::size_t size) {
    // One large page more than wanted, so that an aligned block can be cut
    // out of it; the rest goes back at once.
    void* mapped = ::mmap(nullptr, size + large_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return MemoryBlock{};
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (begin + large_page - 1) & ~(std::uintptr_t{large_page} - 1);
    const std::uintptr_t end = begin + size + large_page;
    if (aligned > begin) ::munmap(mapped, aligned - begin);
    if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // Only a hint: where large pages are off, the pages come one at a time.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return MemoryBlock{reinterpret_cast<std::byte*>(aligned), size};
}

void prefer_large_pages(void* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + large_page - 1) & ~(std::uintptr_t{large_page} - 1);
    const std::uintptr_t last = (begin + size) & ~(std::uintptr_t{large_page} - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void unmap_memory_pages(MemoryBlock block) {
    if (block.data != nullptr) ::munmap(block.data, block.size);
}

}  // namespace zental::platform
