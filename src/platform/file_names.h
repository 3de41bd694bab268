#pragma once
// Names that no open may be given, whatever the system: the same rule for
// every platform's files.
#include <string>
#include <string_view>

namespace zental::platform {

enum class NameFault {
    none,
    empty,      // names nothing
    zero_byte,  // the system would read it only up to that byte: "BLT1\0x" would open BLT1
};

NameFault name_fault(std::string_view path);

// The words for a fault, for the line on standard error.
std::string name_fault_text(NameFault fault);

}  // namespace zental::platform
