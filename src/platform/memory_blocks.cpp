#include <new>

#include "platform/memory.h"

namespace zental::platform {

namespace {

// The block given back last, for the next take that fits in it.
MemoryBlock kept;

}  // namespace

MemoryBlock take_memory_block(std::size_t size) {
    const std::size_t unit = memory_block_unit();
    const std::size_t rounded = (size + unit - 1) / unit * unit;
    if (kept.data != nullptr && kept.size >= rounded && rounded > 0) {
        const MemoryBlock block = kept;
        kept = MemoryBlock{};
        return block;
    }
    const MemoryBlock block = map_memory_pages(rounded == 0 ? unit : rounded);
    if (block.data == nullptr) throw std::bad_alloc();
    return block;
}

void give_back_memory_block(MemoryBlock& block) {
    if (block.data == nullptr) return;
    if (kept.data != nullptr) unmap_memory_pages(kept);
    kept = block;
    block = MemoryBlock{};
}

}  // namespace zental::platform
