// The line reader of PCBOARD.DAT and the configuration file, fed the same
// bytes in arbitrary chunks and whole, against the lines as the file holds
// them; read_number and apply_numbers on the lines it gives.
//
// Input: byte 0 picks the wanted line, bytes 1 and 2 the chunk sizes, the
// rest is the file.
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

Line whole(std::string_view file, int wanted) {
    LineReader reader;
    reader.wanted = wanted;
    const bool done = feed_line_reader(reader, file);
    FUZZ_CHECK(done == reader.done);
    return Line{reader.text, reader.done};
}

Line chunked(std::string_view file, int wanted, std::uint8_t a, std::uint8_t b) {
    LineReader reader;
    reader.wanted = wanted;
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
        const std::string text = reader.text;
        FUZZ_CHECK(feed_line_reader(reader, "more\nlines\n"));
        FUZZ_CHECK(reader.text == text);
    }
    return Line{reader.text, done};
}

// Sign and digits at the start of the text as read_number takes them, when
// they fit a long long; nullopt for longer digit runs.
std::optional<long long> small_number(std::string_view text) {
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string_view::npos) return 0;
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    long long value = 0;
    for (int digits = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        if (digits == 18) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

void check_number(std::string_view text) {
    const std::int32_t value = read_number(text);
    // A blank before it or a letter after it changes nothing.
    FUZZ_CHECK(read_number(" \t" + std::string(text)) == value);
    FUZZ_CHECK(read_number(std::string(text) + "x9") == value);
    const auto expected = small_number(text);
    if (expected && *expected >= INT32_MIN && *expected <= INT32_MAX) FUZZ_CHECK(value == *expected);
}

void check_numbers(std::string_view frame, std::string_view list, std::string_view retries, std::string_view wait) {
    Settings settings;
    settings.frame_color = frame;
    apply_numbers(settings, list, retries, wait);
    FUZZ_CHECK(settings.list_size >= 0 && settings.list_size <= 999);
    FUZZ_CHECK(settings.max_retries >= 1 && settings.max_retries <= 32767);
    FUZZ_CHECK(settings.retry_wait >= 1 && settings.retry_wait <= 99);
    const bool codes = !frame.empty() && frame.front() == '@';
    FUZZ_CHECK(settings.title_code == (codes ? "@X70" : ""));
    FUZZ_CHECK(settings.line_end_code == (codes ? "@X0E" : ""));
    // Values within 16 bits are taken as they are, then brought into range.
    const auto in_16_bits = [](std::optional<long long> v) { return v && *v >= -32768 && *v <= 32767; };
    if (const auto v = small_number(list); in_16_bits(v)) {
        FUZZ_CHECK(settings.list_size == std::clamp<long long>(*v, 0, 999));
    }
    if (const auto v = small_number(retries); in_16_bits(v)) {
        FUZZ_CHECK(settings.max_retries == (*v < 1 ? 99 : *v));
    }
    if (const auto v = small_number(wait); in_16_bits(v)) {
        FUZZ_CHECK(settings.retry_wait == (*v < 1 || *v > 99 ? 10 : *v));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int wanted = 1 + data[0] % 64;
    const std::string_view file(reinterpret_cast<const char*>(data + 3), size - 3);

    const Line expected = expected_line(file, wanted);
    const Line got = whole(file, wanted);
    FUZZ_CHECK(got.text == expected.text);
    FUZZ_CHECK(got.done == expected.done);
    const Line pieces = chunked(file, wanted, data[1], data[2]);
    FUZZ_CHECK(pieces.text == got.text);
    FUZZ_CHECK(pieces.done == got.done);

    check_number(got.text);
    check_numbers(expected_line(file, 1).text, got.text, expected_line(file, wanted + 1).text,
                  expected_line(file, wanted + 2).text);
    return 0;
}
