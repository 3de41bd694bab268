/*
 * Takes memory blocks of sizes around the platform's unit and checks that they are large enough,
 * aligned, writable to the end and apart from each other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/memory.h"

namespace zental::platform {
namespace {

TEST(MemoryBlocks, AreWholeAlignedAndNeverShared) {
    const std::size_t unit = memory_block_unit();
    // One byte less or more than a unit shows the rounding up: unit + 1 needs at least two units.
    for (const std::size_t size : {std::size_t{1}, unit - 1, unit, unit + 1, 3 * unit}) {
        MemoryBlock block = take_memory_block(size);
        ASSERT_NE(block.data, nullptr) << size;
        EXPECT_GE(block.size, size);
        EXPECT_EQ(block.size % unit, 0u) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data) % unit, 0u) << size;
        std::memset(block.data, 0x5A, block.size);  // every byte is ours
        // Clears the caller's block as well, so a stale pointer is not left in it.
        give_back_memory_block(block);
        EXPECT_EQ(block.data, nullptr);
    }

    // Blocks in use at the same time never share a byte.
    MemoryBlock first = take_memory_block(unit);
    MemoryBlock second = take_memory_block(unit / 2);
    EXPECT_TRUE(first.data + first.size <= second.data || second.data + second.size <= first.data);
    give_back_memory_block(first);
    give_back_memory_block(second);
    MemoryBlock empty{};
    give_back_memory_block(empty);  // nothing to give back
    EXPECT_EQ(empty.data, nullptr);
}

}  // namespace
}  // namespace zental::platform
