// The bulletin's text mode and its buffer, written to a real file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bulletin/bulletin_file.h"
#include "platform/locked_file.h"
#include "test_support.h"

namespace zental {
namespace {

using platform::OpenRefusal;
using testing::TempDir;

// ---- Text mode and the buffer ----------------------------------------------

TEST(BulletinWrite, StoresEveryLineFeedAsCarriageReturnLineFeed) {
    struct Case {
        std::vector<std::string> pieces;
        std::string stored;
    };
    const Case cases[] = {
        {{"a\nb"}, "a\r\nb"},
        {{"\n\n"}, "\r\n\r\n"},
        {{"lone\rcr"}, "lone\rcr"},      // a lone CR is left alone
        {{"dos\r\n"}, "dos\r\r\n"},      // a CR LF in a text gains its own CR
        {{"no end"}, "no end"},          // nothing is added at the end
        {{"", "x", "", "\n"}, "x\r\n"},  // empty texts write nothing
        {{"\r", "\n"}, "\r\r\n"},        // pieces do not merge into a pair
    };
    for (const auto& c : cases) {
        BulletinFile bulletin = make_memory_bulletin();
        for (const auto& piece : c.pieces) bulletin_write(bulletin, piece);
        EXPECT_EQ(bulletin.pending, c.stored) << c.stored;
    }
}

TEST(BulletinWrite, WritesToTheFileInLargePiecesOnly) {
    TempDir dir;
    const std::string path = dir / "BLT";
    const auto opened = platform::open_locked_for_writing(path);
    ASSERT_EQ(opened.refusal, OpenRefusal::none);
    BulletinFile bulletin;
    bulletin.fd = opened.fd;

    std::string expected;
    for (int i = 0; i < 100; ++i) {
        bulletin_write(bulletin, "row " + std::to_string(i) + "\n");
        expected += "row " + std::to_string(i) + "\r\n";
    }
    // The file's size, as its folder tells it: a held bulletin may not be
    // opened by anyone else to be read.
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << "small pieces are gathered, not written one by one";
    while (expected.size() < 3 * bulletin_buffer_size) {
        bulletin_write(bulletin, std::string(999, 'x') + "\n");
        expected += std::string(999, 'x') + "\r\n";
    }
    EXPECT_GE(std::filesystem::file_size(path), bulletin_buffer_size) << "a full buffer goes out during the run";

    Console console = make_memory_console();
    close_bulletin_file(console, bulletin);
    EXPECT_EQ(testing::read_file(path), expected);
}

}  // namespace
}  // namespace zental
