// The presenter's code page 437 table against Windows' own (code page 437 of
// MultiByteToWideChar): an independent check of the printable range.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "render/pc_text.h"

namespace zental {
namespace {

std::string utf8_of(wchar_t c) {
    char out[8] = {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, &c, 1, out, sizeof out, nullptr, nullptr);
    return std::string(out, static_cast<std::size_t>(n > 0 ? n : 0));
}

TEST(ConsolePresenter, PrintableBytesAgreeWithTheSystemsCodePage437) {
    CPINFO info{};
    if (!::GetCPInfo(437, &info)) GTEST_SKIP() << "the system has no code page 437";
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == 0x7F) continue;  // Windows keeps DEL a control code
        const char in = static_cast<char>(byte);
        wchar_t wide = 0;
        ASSERT_EQ(::MultiByteToWideChar(437, MB_ERR_INVALID_CHARS, &in, 1, &wide, 1), 1) << byte;
        EXPECT_EQ(cp437_to_utf8(static_cast<std::uint8_t>(byte)), utf8_of(wide)) << byte;
    }
}

}  // namespace
}  // namespace zental
