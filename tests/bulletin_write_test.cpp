// The bulletin's text mode, its size limit, and the whole bulletin going into
// the file at the close: on every system.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/bulletin_file.h"
#include "platform/locked_file.h"
#include "platform/memory.h"
#include "rooms.h"
#include "test_support.h"

namespace zental {
namespace {

using platform::OpenRefusal;
using testing::TempDir;

// ---- Text mode and the size limit ------------------------------------------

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
        BulletinFile bulletin = testing::gathering_bulletin();
        for (const auto& piece : c.pieces) bulletin_write(bulletin, piece);
        EXPECT_EQ(testing::gathered_text(bulletin), c.stored) << c.stored;
        // The rows are put together from texts in their stored form.
        BulletinFile from_stored = testing::gathering_bulletin();
        for (const auto& piece : c.pieces) bulletin_write_stored(from_stored, stored_form(piece));
        EXPECT_EQ(testing::gathered_text(from_stored), c.stored) << c.stored;
    }
}

TEST(BulletinWrite, GathersItsFirstBytesInTheMemoryItIsGiven) {
    platform::MemoryBlock given = platform::take_memory_block(bulletin_piece_size);
    std::byte* const pages = given.data;
    BulletinFile bulletin = testing::gathering_bulletin();
    give_memory(bulletin, given);
    std::string text;
    for (int i = 0; text.size() < bulletin_piece_size + 5000; ++i) text += "row " + std::to_string(i) + "\n";
    bulletin_write(bulletin, text);
    ASSERT_GE(bulletin.pieces.size(), 2u);
    EXPECT_EQ(bulletin.pieces[0].block.data, pages) << "the pages the scan had touched";
    EXPECT_NE(bulletin.pieces[1].block.data, pages);
    EXPECT_EQ(testing::gathered_text(bulletin), stored_form(text));
}

TEST(BulletinWrite, ABulletinPastItsSizeLimitIsDroppedNotKept) {
    BulletinFile bulletin = testing::gathering_bulletin();
    bulletin.size_limit = 100;
    bulletin_write(bulletin, std::string(60, 'a'));
    bulletin_write(bulletin, std::string(39, 'b') + "\n");  // the line feed's CR counts: 101 bytes
    EXPECT_TRUE(bulletin.failed);
    bulletin_write(bulletin, "more");
    EXPECT_EQ(testing::gathered_text(bulletin), "");

    BulletinFile stored = testing::gathering_bulletin();
    stored.size_limit = 100;
    bulletin_write(stored, std::string(60, 'a') + "\n");
    bulletin_write_stored(stored, std::string(39, 'b'));
    EXPECT_TRUE(stored.failed) << "bytes in their stored form count the same";
    EXPECT_EQ(testing::gathered_text(stored), "");

    BulletinFile exact = testing::gathering_bulletin();
    exact.size_limit = 100;
    bulletin_write(exact, std::string(98, 'a') + "\n");
    EXPECT_FALSE(exact.failed);
    EXPECT_EQ(testing::gathered_text(exact).size(), 100u);
    EXPECT_GE(bulletin_size_limit(), std::uint64_t{1} << 20) << "room for any sane bulletin";
    EXPECT_LE(bulletin_size_limit(), std::uint64_t{1} << 30);
}


// The file's size as its folder tells it: where a held bulletin may not be
// opened by anyone else (Windows), not even to be read.
TEST(BulletinWrite, TheOldBytesStayUntilTheCloseAndTheNewOnesThenFitExactly) {
    std::string rows;
    for (int i = 0; rows.size() < 3 * bulletin_piece_size; ++i) rows += "row " + std::to_string(i) + "\n";
    struct Case {
        const char* label;
        std::string old_contents;
        std::string new_text;
    };
    const Case cases[] = {
        {"a new file", "", "one line\n"},
        {"longer than the old", "old\r\n", rows},
        {"shorter than the old: the tail goes", std::string(5000, 'o'), "short\n"},
        {"nothing new at all", "old bulletin\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir / "BLT";
        const bool existed = !c.old_contents.empty();
        if (existed) testing::write_file(path, c.old_contents);

        const auto opened = platform::open_locked_for_writing(path);
        ASSERT_EQ(opened.refusal, OpenRefusal::none);
        EXPECT_EQ(opened.created, !existed);
        const auto before = platform::regular_file_identity(opened.fd);
        ASSERT_TRUE(before.has_value());
        BulletinFile bulletin = testing::gathering_bulletin();
        bulletin.fd = opened.fd;
        bulletin.path = path;
        std::string expected;
        for (std::size_t at = 0; at < c.new_text.size(); at += 4093)
            bulletin_write(bulletin, std::string_view(c.new_text).substr(at, 4093));
        for (char ch : c.new_text) expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(std::filesystem::file_size(path), c.old_contents.size()) << "nothing written while gathered";

                EXPECT_FALSE(close_bulletin_file(bulletin));
        EXPECT_FALSE(bulletin.failed);
        EXPECT_EQ(testing::read_file(path), expected);
        const auto reopened = platform::open_locked_for_writing(path);
        ASSERT_EQ(reopened.refusal, OpenRefusal::none);
        EXPECT_EQ(platform::regular_file_identity(reopened.fd), before) << "the same file, not a new one";
        EXPECT_TRUE(platform::close_checked(reopened.fd));
    }
}

// Bytes ready at once go in after what was gathered, counted against the
// same limit; past it the file keeps its old bytes.
TEST(BulletinWrite, ReadyBytesFollowTheGatheredOnesAtTheClose) {
    struct Case {
        const char* label;
        std::string gathered;  // through bulletin_write
        std::string ready;     // stored form
        std::uint64_t size_limit;
        bool written;
        std::string contents;  // the file's afterwards
    };
    const Case cases[] = {
        {"ready bytes alone", "", "one\r\ntwo\r\n", 100, true, "one\r\ntwo\r\n"},
        {"after the gathered ones", "head\n", "rows\r\n", 100, true, "head\r\nrows\r\n"},
        {"nothing ready", "head\n", "", 100, true, "head\r\n"},
        {"exactly at the limit", "12\n", "5678", 8, true, "12\r\n5678"},
        {"one byte past the limit", "12\n", "56789", 8, false, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir / "OUT";
        testing::write_file(path, "old");
        const auto opened = platform::open_locked_for_writing(path);
        ASSERT_EQ(opened.refusal, OpenRefusal::none);
        BulletinFile bulletin = testing::gathering_bulletin();
        bulletin.fd = opened.fd;
        bulletin.path = path;
        bulletin.size_limit = c.size_limit;
        bulletin_write(bulletin, c.gathered);
        const std::optional<FileFailure> failure = close_bulletin_file_with(bulletin, c.ready);
        EXPECT_EQ(!failure.has_value(), c.written);
        EXPECT_EQ(bulletin.fd, -1) << "closed either way";
        EXPECT_EQ(testing::read_file(path), c.contents);
    }
}

}  // namespace
}  // namespace zental
