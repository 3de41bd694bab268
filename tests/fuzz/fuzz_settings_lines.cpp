// The line reader of PCBOARD.DAT and the configuration file, fed the same
// bytes in arbitrary chunks and whole, against the lines as the file holds
// them; read_number and apply_numbers on the lines it gives.
//
// Input: byte 0 picks the first wanted line and how many are wanted, byte 1
// the gaps between them, bytes 1 and 2 the chunk sizes; the rest is the
// file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "run/settings.h"

using namespace zental;

namespace {

struct Line {
    std::string text;
    bool done = false;
};

// The file as its lines: everything from the first 0x1A on dropped, every
// carriage return dropped, split at line feeds.
Line expected_line(std::string_view file, int wanted) {
    const bool has_end_marker = file.find('\x1a') != std::string_view::npos;
    std::string bytes(file.substr(0, file.find('\x1a')));
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    std::vector<std::string> lines;  // the text before each line feed
    std::size_t start = 0;
    for (std::size_t lf; (lf = bytes.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines.push_back(bytes.substr(start, lf - start));
    }
    const auto index = static_cast<std::size_t>(wanted - 1);
    if (index < lines.size()) return Line{lines[index], true};
    // No line feed ends it: whatever the last line holds, and done only when
    // the end marker was met.
    return Line{index == lines.size() ? bytes.substr(start) : std::string(), has_end_marker};
}

std::vector<Line> lines_of(const LineReader& reader, bool done) {
    std::vector<Line> out;
    for (const std::string& text : reader.texts) out.push_back(Line{text, done});
    return out;
}

std::vector<Line> whole(std::string_view file, const std::vector<int>& wanted) {
    LineReader reader = make_line_reader(wanted);
    const bool done = feed_line_reader(reader, file);
    FUZZ_CHECK(done == reader.done);
    return lines_of(reader, reader.done);
}

std::vector<Line> chunked(std::string_view file, const std::vector<int>& wanted, std::uint8_t a, std::uint8_t b) {
    LineReader reader = make_line_reader(wanted);
    std::size_t pos = 0;
    bool done = false;
    for (std::size_t i = 0; pos < file.size() && !done; ++i) {
        // Now and then an empty chunk, as a read that returns nothing new.
        const std::size_t size = (b & 1) && i % 5 == 4 ? 0 : 1 + (a * (i + 1) + b) % 23;
        const std::string_view chunk = file.substr(pos, size);
        pos += chunk.size();
        done = feed_line_reader(reader, chunk);
    }
    if (done) {
        // Once done, more bytes change nothing.
        const std::vector<std::string> texts = reader.texts;
        FUZZ_CHECK(feed_line_reader(reader, "more\nlines\n"));
        FUZZ_CHECK(reader.texts == texts);
    }
    return lines_of(reader, done);
}

// Sign and digits at the start of the text, every digit counted, brought
// into 16 bits.
int saturated_number(std::string_view text) {
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string_view::npos) return 0;
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), 1000000LL);
    }
    return static_cast<int>(std::clamp(negative ? -value : value, -32768LL, 32767LL));
}

void check_number(std::string_view text) {
    const int value = read_number(text);
    FUZZ_CHECK(value == saturated_number(text));
    // A blank before it or a letter after it changes nothing.
    FUZZ_CHECK(read_number(" \t" + std::string(text)) == value);
    FUZZ_CHECK(read_number(std::string(text) + "x9") == value);
}

void check_numbers(std::string_view frame, std::string_view list, std::string_view retries, std::string_view wait) {
    Settings settings;
    settings.frame_color = frame;
    apply_numbers(settings, list, retries, wait);
    const bool codes = !frame.empty() && frame.front() == '@';
    FUZZ_CHECK(settings.title_code == (codes ? "@X70" : ""));
    FUZZ_CHECK(settings.line_end_code == (codes ? "@X0E" : ""));
    const int l = saturated_number(list);
    FUZZ_CHECK(settings.list_size == std::clamp(l, 0, 999));
    const int r = saturated_number(retries);
    FUZZ_CHECK(settings.max_retries == (r < 1 ? 99 : r));
    const int w = saturated_number(wait);
    FUZZ_CHECK(settings.retry_wait == (w < 1 || w > 99 ? 10 : w));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Rising line numbers, as the program asks for them.
    std::vector<int> wanted{1 + data[0] % 48};
    for (int i = 0; i < (data[0] >> 6); ++i) wanted.push_back(wanted.back() + 1 + ((data[1] >> (2 * i)) & 3));
    const std::string_view file(reinterpret_cast<const char*>(data + 3), size - 3);

    const std::vector<Line> got = whole(file, wanted);
    FUZZ_CHECK(got.size() == wanted.size());
    // Done once the last wanted line is whole, or at the end marker.
    const bool done = expected_line(file, wanted.back()).done;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        FUZZ_CHECK(got[i].text == expected_line(file, wanted[i]).text);
        FUZZ_CHECK(got[i].done == done);
    }
    const std::vector<Line> pieces = chunked(file, wanted, data[1], data[2]);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        FUZZ_CHECK(pieces[i].text == got[i].text);
        FUZZ_CHECK(pieces[i].done == got[i].done);
    }

    check_number(got[0].text);
    check_numbers(expected_line(file, 1).text, got[0].text, expected_line(file, wanted[0] + 1).text,
                  expected_line(file, wanted[0] + 2).text);
    return 0;
}
