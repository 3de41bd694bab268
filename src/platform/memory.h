#pragma once
// Blocks of memory for the run's large buffers: the rankings while the scan
// runs, then the bulletin as it is gathered. Fresh memory costs the system a
// fault per page when it is first touched; a block is asked for in units the
// system can back with one large page instead. The run hands the rankings'
// block on to the bulletin, which fills the pages they had touched.
#include <cstddef>

namespace zental::platform {

struct MemoryBlock {
    std::byte* data = nullptr;
    std::size_t size = 0;
};

// A block of at least `size` bytes, contents unspecified. Throws
// std::bad_alloc when the system has no memory for it.
MemoryBlock take_memory_block(std::size_t size);

// Returns a block to the system (nothing for an empty one) and empties it.
void give_back_memory_block(MemoryBlock& block);

// Asks the system to back the whole large pages within [data, data + size)
// of memory from the heap with large pages, so that filling it costs a
// fault for each large page rather than for each small one. Only a hint.
void prefer_large_pages(void* data, std::size_t size);

// The system's side: fresh pages for a block of `size` bytes, a multiple of
// memory_block_unit(), or an empty block; and their return.
MemoryBlock map_memory_pages(std::size_t size);
void unmap_memory_pages(MemoryBlock block);
std::size_t memory_block_unit();

}  // namespace zental::platform
