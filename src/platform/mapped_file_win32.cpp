#include "platform/mapped_file.h"

#include <windows.h>

namespace zental::platform {

// Windows refuses to shorten a file while any view of it is mapped
// (ERROR_USER_MAPPED_FILE): a view of USERS would make the board's own
// truncation fail. So no view is ever granted here, and the pass over the
// file reads it in large blocks instead, which leaves the board free.
std::optional<FileView> map_file_view(int, std::int64_t, std::size_t) { return std::nullopt; }

void unmap_file_view(FileView& view) { view = FileView{}; }

std::size_t view_alignment() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

}  // namespace zental::platform
