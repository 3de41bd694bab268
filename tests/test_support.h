#pragma once
// Shared by the tests: temporary folders, files, small boards, USERS records
// built independently of the code under test, and running the real binary.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zental::testing {

// A fresh folder under the system's temporary directory, removed with its
// contents when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// `text` with every occurrence of each key replaced by its value.
std::string replaced(std::string text, const std::map<std::string, std::string>& values);

// A file of `count` lines where line n (from 1) is `lines[n]` when given and
// a short comment otherwise; each line ends with `line_end`.
std::string numbered_lines(int count, const std::map<int, std::string>& lines, const std::string& line_end = "\r\n");

// Sets line `number` (from 1) of a text file of CR LF lines, adding empty
// lines to reach it.
void set_dos_line(const std::string& path, std::size_t number, const std::string& text);

// Minimal encoder for the USERS file's 8-byte Microsoft Binary Format reals:
// whole numbers only, written out from the format's definition.
std::string mbf_bytes(std::uint64_t value);

struct TestUser {
    std::string name;          // padded with blanks to 25 bytes
    std::string city;          // padded to 24
    std::string last_on = "261201";  // YYMMDD
    std::uint16_t times_on = 0;
    std::uint16_t uploads = 0;
    std::uint16_t downloads = 0;
    std::uint64_t bytes_downloaded = 0;
    std::uint64_t bytes_uploaded = 0;
    char delete_flag = 'N';  // offset 224: "Y" for a user marked deleted
};

// One 400-byte record; unused bytes are filled with 'x' so that a reader that
// strays from its offsets shows up.
std::string user_record(const TestUser& user);
std::string users_file(const std::vector<TestUser>& users);

struct TestBoard {
    std::string board_name = "The Test Board";
    std::string users_path = "USERS";        // as written on PCBOARD.DAT line 29
    std::string bulletin_path = "BLT1";      // configuration line 14
    std::string list_size = "10";
    std::string frame_color = "@X0B";
    std::string title_color = "@X0F";
    std::string heading_color = "@X0E";
    std::string data_color = "@X07";
    std::string report_prefix = "@CLS@";
    std::string report_separator = "";
    std::string max_retries = "3";
    std::string retry_wait = "1";
    std::vector<TestUser> users;
};

// A board of three users (record 1 the sysop), retried twice a second apart.
TestBoard small_board();

// Writes PCBOARD.DAT, ZENTAL.CFG and USERS into `dir`.
void write_board(const std::string& dir, const TestBoard& board);

struct RunResult {
    int exit_status = -1;  // exit code, or 128 + signal
    std::string out;       // standard output
    std::string err;       // standard error
};

// Runs a program with `args` (not counting the program itself) in `cwd`, with
// standard input from /dev/null and both outputs captured. `env` entries
// replace or add variables; an empty value removes one.
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env = {});

// Sets (or, with nullopt, removes) a variable of this process's environment.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// The captured lines of zental and zental-mkboard as the shared tests compare
// them: as they are on POSIX; on Windows, where redirected lines end in
// CR LF, with LF alone (a line feed without its CR fails the test).
std::string zental_lines(const std::string& text);

// The built zental, its output through zental_lines.
RunResult run_zental(const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env = {});

}  // namespace zental::testing
