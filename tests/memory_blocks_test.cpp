#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/memory.h"

namespace zental::platform {
namespace {

TEST(MemoryBlocks, AreWholeAlignedAndNeverHeldTwice) {
    const std::size_t unit = memory_block_unit();
    for (const std::size_t size : {std::size_t{1}, unit - 1, unit, unit + 1, 3 * unit}) {
        MemoryBlock block = take_memory_block(size);
        ASSERT_NE(block.data, nullptr) << size;
        EXPECT_GE(block.size, size);
        EXPECT_EQ(block.size % unit, 0u) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data) % unit, 0u) << size;
        std::memset(block.data, 0x5A, block.size);  // every byte is ours
        give_back_memory_block(block);
        EXPECT_EQ(block.data, nullptr);
    }

    // The block given back last serves the next take that fits in it, once.
    MemoryBlock first = take_memory_block(unit);
    std::byte* const pages = first.data;
    first.data[0] = std::byte{7};
    give_back_memory_block(first);
    MemoryBlock again = take_memory_block(unit / 2);
    EXPECT_EQ(again.data, pages);
    EXPECT_EQ(again.data[0], std::byte{7}) << "handed back as it was, not cleared";
    MemoryBlock other = take_memory_block(unit / 2);
    EXPECT_NE(other.data, pages) << "a block in use is never handed out again";
    give_back_memory_block(other);
    // Too large for the one kept: fresh pages.
    MemoryBlock larger = take_memory_block(2 * unit);
    EXPECT_NE(larger.data, other.data);
    give_back_memory_block(larger);
    give_back_memory_block(again);
    MemoryBlock empty{};
    give_back_memory_block(empty);  // nothing to give back
    EXPECT_EQ(take_memory_block(unit).data, pages) << "the last one given back";
}

}  // namespace
}  // namespace zental::platform
