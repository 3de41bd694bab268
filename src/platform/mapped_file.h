#pragma once
// Read-only views of part of a file mapped into memory, for reading a large
// file front to back without copying it. The file may be cut short by another
// program meanwhile: a page of a view that the file no longer covers then
// reads as zeros, instead of ending the process with SIGBUS.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zental::platform {

struct FileView {
    const std::uint8_t* data = nullptr;  // file byte `offset` is data[0]
    std::int64_t offset = 0;
    std::size_t length = 0;
};

// The bytes [offset, offset + length) of the file, `offset` a multiple of
// view_alignment(). Nothing when the system refuses, or when 32 views
// are open already. Several threads may each map and read views of their own.
std::optional<FileView> map_file_view(int fd, std::int64_t offset, std::size_t length);

void unmap_file_view(FileView& view);

// The alignment a view's offset needs (the page size).
std::size_t view_alignment();

}  // namespace zental::platform
