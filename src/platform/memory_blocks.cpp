/*
 * Rounds requests up to whole units before mapping, and turns the system side's empty block into
 * std::bad_alloc.
 */
#include <new>

#include "platform/memory.h"

namespace zental::platform {

MemoryBlock take_memory_block(std::size_t size) {
    const std::size_t unit = memory_block_unit();
    // With a 2 MiB unit, 5 MiB becomes 6 MiB.
    const std::size_t rounded = (size + unit - 1) / unit * unit;
    const MemoryBlock block = map_memory_pages(rounded == 0 ? unit : rounded);
    if (block.data == nullptr) throw std::bad_alloc();
    return block;
}

void give_back_memory_block(MemoryBlock& block) {
    if (block.data == nullptr) return;
    unmap_memory_pages(block);
    block = MemoryBlock{};
}

}  // namespace zental::platform
