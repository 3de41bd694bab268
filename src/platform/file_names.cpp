/*
 * Checks a path's text alone, without touching the disk, and words the fault found; no fault gives
 * an empty text.
 */
#include "platform/file_names.h"

namespace zental::platform {

NameFault name_fault(std::string_view path) {
    if (path.empty()) return NameFault::empty;
    if (path.find('\0') != std::string_view::npos) return NameFault::zero_byte;
    return NameFault::none;
}

std::string name_fault_text(NameFault fault) {
    switch (fault) {
        case NameFault::empty: return "empty file name";
        case NameFault::zero_byte: return "the name holds a zero byte";
        case NameFault::none: break;
    }
    return {};
}

}  // namespace zental::platform
