/*
 * Builds the fixture files the tests need and starts the real binary on them. A TestBoard goes
 * into write_board, which lays out two CR LF text files through numbered_lines and a USERS file
 * through users_file, user_record and the small byte encoders below. Those encoders work from
 * fixed offsets and sizes, so a wrong width would shift later fields. run_zental then runs in a
 * chosen folder and passes both outputs through zental_lines before tests compare them.
 */
#include "test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zental::testing {

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, because writing to a stream that never opened leaves it in
    // a failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same as an empty file; use file_exists
// to tell them apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        // The search resumes after the inserted value, so a value that contains its own key is not
        // expanded again. Keys are applied in map order, however, so a later key can still change
        // text that an earlier one put in.
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

void set_dos_line(const std::string& path, std::size_t number, const std::string& text) {
    std::string file = read_file(path);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < file.size();) {
        const std::size_t end = file.find("\r\n", start);
        // On a last line without CR LF, end is npos and the oversized count makes substr take the
        // rest of the file.
        lines.push_back(file.substr(start, end - start));
        start = end == std::string::npos ? file.size() : end + 2;
    }
    if (lines.size() < number) lines.resize(number);
    lines[number - 1] = text;
    std::string out;
    // Every line is written back with CR LF, including a last line that had none.
    for (const std::string& line : lines) out += line + "\r\n";
    write_file(path, out);
}

// Entries of the map numbered above count are ignored.
std::string numbered_lines(int count, const std::map<int, std::string>& lines, const std::string& line_end) {
    std::string text;
    for (int n = 1; n <= count; ++n) {
        auto it = lines.find(n);
        text += it != lines.end() ? it->second : "; line " + std::to_string(n);
        text += line_end;
    }
    return text;
}

// Bytes 0 to 6 hold the significand, lowest first, and byte 7 the exponent. For 10, bits is 4, the
// exponent 132 and the significand 10 << 52; its top byte 0xA0 loses the leading 1 and is stored
// as 0x20, followed by 0x84.
std::string mbf_bytes(std::uint64_t value) {
    std::string bytes(8, '\0');
    // Zero needs its own case: an exponent byte of 0 means zero, while the code below would store
    // 128, which reads as 0.5.
    if (value == 0) return bytes;
    // value = 0.1fff... (binary) x 2^(e-128): find the bit length.
    int bits = 0;
    while (bits < 64 && (value >> bits) != 0) ++bits;
    // Values longer than 56 bits lose their lowest bits in the shift below.
    const int exponent = 128 + bits;
    // 56-bit significand with the leading 1 at bit 55.
    std::uint64_t significand = bits <= 56 ? value << (56 - bits) : value >> (bits - 56);
    for (int i = 0; i < 6; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((significand >> (8 * i)) & 0xFF);
    bytes[6] = static_cast<char>((significand >> 48) & 0x7F);  // the sign bit stays clear
    bytes[7] = static_cast<char>(exponent);
    return bytes;
}

namespace {

// Replaces exactly as many bytes as it inserts, so the record keeps its length.
void put(std::string& record, std::size_t offset, const std::string& bytes) { record.replace(offset, bytes.size(), bytes); }

// Cuts text that is too long as well as filling short text.
std::string padded(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

// Low byte first: 900 is 0x0384 and becomes 84 03.
std::string word(std::uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

}  // namespace

std::string user_record(const TestUser& user) {
    std::string record(400, 'x');
    put(record, 0, padded(user.name, 25));
    put(record, 25, padded(user.city, 24));
    put(record, 87, padded(user.last_on, 6));
    // This field ends at offset 109, so byte 110 stays filler before the uploads at 111.
    put(record, 108, word(user.times_on));
    put(record, 111, word(user.uploads));
    put(record, 113, word(user.downloads));
    put(record, 208, mbf_bytes(user.bytes_downloaded));
    put(record, 216, mbf_bytes(user.bytes_uploaded));
    record[224] = user.delete_flag;
    return record;
}

std::string users_file(const std::vector<TestUser>& users) {
    std::string data;
    for (const auto& user : users) data += user_record(user);
    return data;
}

TestBoard small_board() {
    TestBoard board;
    board.max_retries = "2";
    board.retry_wait = "1";
    // Values follow the field order of TestUser, downloaded bytes before uploaded; delete_flag
    // keeps its default.
    board.users = {
        {"SYSOP", "HOME", "261201", 900, 9, 9, 900, 900},
        {"JOHN DOE", "SPRINGFIELD, IL", "950321", 42, 7, 310, 1234567, 10},
        {"ALICE", "LONGVIEW, TX", "991231", 123, 40, 5, 32212, 21474},
    };
    return board;
}

void write_board(const std::string& dir, const TestBoard& board) {
    // The line count equals the highest line set, so the file ends with that setting.
    write_file(dir + "/PCBOARD.DAT", numbered_lines(94, {{29, board.users_path}, {94, board.board_name}}));
    write_file(dir + "/ZENTAL.CFG", numbered_lines(59, {{14, board.bulletin_path},
                                                        {19, board.list_size},
                                                        {24, board.frame_color},
                                                        {29, board.title_color},
                                                        {34, board.heading_color},
                                                        {39, board.data_color},
                                                        {44, board.report_prefix},
                                                        {49, board.report_separator},
                                                        {54, board.max_retries},
                                                        {59, board.retry_wait}}));
    // The name is fixed here; changing users_path alters only what PCBOARD.DAT says.
    write_file(dir + "/USERS", users_file(board.users));
}

RunResult run_zental(const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env) {
    RunResult result = run_program(ZENTAL_BINARY, args, cwd, env);
    result.out = zental_lines(result.out);
    result.err = zental_lines(result.err);
    return result;
}

}  // namespace zental::testing
