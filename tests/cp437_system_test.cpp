// The presenter's code page 437 table against the system's own, where it has
// one: an independent check of the printable range.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "render/pc_text.h"

namespace zental {
namespace {

TEST(ConsolePresenter, PrintableBytesAgreeWithTheSystemsCodePage437) {
    iconv_t converter = iconv_open("UTF-8", "CP437");
    if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no CP437 converter";
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == 0x7F) continue;  // the C library keeps DEL a control code
        char in = static_cast<char>(byte);
        char out[8] = {};
        char* in_ptr = &in;
        char* out_ptr = out;
        std::size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1)) << byte;
        EXPECT_EQ(cp437_to_utf8(static_cast<std::uint8_t>(byte)), std::string(out, sizeof out - out_left)) << byte;
    }
    iconv_close(converter);
}

}  // namespace
}  // namespace zental
