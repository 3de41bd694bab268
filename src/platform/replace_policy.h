#pragma once
// Putting a new bulletin in place of the old, whole or not at all, written
// once for every system: each system's locked_file gives the primitives
// below for its kind of open file, and replace_whole is the policy.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/locked_file.h"

namespace zental::platform::replacing {

// An open file as the primitives know it (a descriptor, or a handle).
struct Target {
    std::intptr_t value;
};

// The primitives. Each gives 0 or an errno value, goes on after
// interruptions and short transfers, and fails with EIO where a transfer
// moves nothing.
int length_of(Target file, std::uint64_t& length);
int read_at(Target file, char* bytes, std::size_t size, std::uint64_t offset);
int write_at(Target file, const char* bytes, std::size_t size, std::uint64_t offset);
int cut_to(Target file, std::uint64_t length);
// Room on disk for `new_size` bytes, the length unchanged; `reserved` tells
// whether the space is promised (0 with `reserved` false: cannot tell).
int reserve(Target file, std::uint64_t old_size, std::uint64_t new_size, bool& reserved);
// The written bytes reach the storage (or the server).
int flush(Target file);
// Dated now.
void touch(Target file);

// Replaces the contents of the regular file by the pieces, in place: the
// space reserved first, only the old stretches that differ from the new kept,
// the new bytes written, the old tail cut, and on any failure the kept bytes
// put back and checked.
ReplaceResult replace_whole(Target file, const std::vector<std::string_view>& pieces);

}  // namespace zental::platform::replacing
