/*
 * Fills one Settings record from numbered lines of PCBOARD.DAT and the configuration file, and
 * hands parts of it to the bulletin code. load_settings drives the work: it finds PCBOARD.DAT,
 * passes both files through an incremental line reader, brings the numbers into range and resolves
 * the paths last. That order matters, because the folder PCBOARD.DAT was found in is an input to
 * translating DOS paths. A file that cannot be found or opened ends the run, while lesser problems
 * are kept in the record as texts for standard error.
 */
#include "run/settings.h"

#include <algorithm>
#include <utility>

#include "platform/files.h"
#include "platform/process.h"
#include "run/diagnostics.h"
#include "run/names.h"
#include "run/run_end.h"

namespace zental {

ReportSettings report_settings(const Settings& settings) {
    ReportSettings report;
    report.program_title = program_title;
    report.board_name = settings.board_name;
    report.list_size = settings.list_size;
    report.frame_color = settings.frame_color;
    report.title_color = settings.title_color;
    report.heading_color = settings.heading_color;
    report.data_color = settings.data_color;
    report.report_prefix = settings.report_prefix;
    report.report_separator = settings.report_separator;
    report.title_code = settings.title_code;
    report.line_end_code = settings.line_end_code;
    report.exclude_uploaders = settings.exclude_uploaders;
    report.exclude_downloaders = settings.exclude_downloaders;
    report.exclude_zero_uploaders = settings.exclude_zero_uploaders;
    report.exclude_callers = settings.exclude_callers;
    return report;
}

// Filled by position, so the order here must stay that of BulletinTarget's members.
BulletinTarget bulletin_target(const Settings& settings) {
    return BulletinTarget{settings.bulletin_path, settings.bulletin_path_written, settings.max_retries,
                          settings.retry_wait};
}
namespace {

// Full path of the entry `name` in `directory`, matched as DOS would.
std::optional<std::string> entry_in(const std::string& directory, std::string_view name) {
    // Joined from the name entry_named gave back, not from `name`, since the two may differ in
    // case.
    if (auto found = entry_named(directory, name)) return join_path(directory, *found);
    return std::nullopt;
}

// The wanted lines of an open text file, in one pass that stops after the
// last of them; `lines_in_file` gets the file's lines when it ends first.
std::vector<std::string> read_lines_of(int fd, const std::vector<int>& lines, int* lines_in_file = nullptr) {
    LineReader reader = make_line_reader(lines);
    char chunk[4096];
    for (;;) {
        std::int64_t got = platform::read_some(fd, chunk, sizeof chunk);
        // Zero and negative counts both end the pass; wanted lines not reached by then keep their
        // empty texts.
        if (got <= 0) break;
        if (feed_line_reader(reader, std::string_view(chunk, static_cast<std::size_t>(got)))) break;
    }
    // Short of a wanted line, whether at the file's end or at its 0x1A marker.
    if (lines_in_file != nullptr && reader.next < reader.wanted.size()) *lines_in_file = lines_read(reader);
    // A member of a local is not moved implicitly on return, so without std::move the texts would
    // be copied.
    return std::move(reader.texts);
}

// Does not return, which is why callers dereference their optional straight after the check that
// calls it.
[[noreturn]] void fail_with(std::string_view message, std::string diagnostic) {
    platform::write_stdout(message);
    end_run(exit_failure, std::move(diagnostic));
}

// Where the search for PCBOARD.DAT looked, for the line on standard error.
std::string searched_places(std::string_view name) {
    std::string line(name);
    line += ": not found in ";
    line += platform::display_path(escape_control_bytes(platform::current_directory()));
    const auto path = platform::environment_value("PATH");
    if (path) {
        line += " nor along PATH=";
        line += escape_control_bytes(*path);
    } else {
        line += " (PATH is not set)";
    }
    return line;
}

}  // namespace

LineReader make_line_reader(std::vector<int> wanted) {
    LineReader reader;
    // Sized before `wanted` is moved from; each wanted line has its text at the same index.
    reader.texts.resize(wanted.size());
    reader.wanted = std::move(wanted);
    // With nothing wanted the reader must start out done, or feeding it would index an empty
    // vector.
    reader.done = reader.wanted.empty();
    return reader;
}

// All progress lives in the reader, so a chunk may end in the middle of a line. With wanted {2},
// "a\nb" skips the a and stores b, and a following "c\n" makes the text "bc" and returns true.
bool feed_line_reader(LineReader& reader, std::string_view chunk) {
    // Once the last wanted line is whole, `next` equals the size of `wanted`, so going on would
    // read past its end.
    if (reader.done) return true;
    for (char c : chunk) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x1A) {  // the DOS end-of-file marker: nothing after it counts
            reader.done = true;
            return true;
        }
        // Skipped before line_started is set, so a lone carriage return after the last line feed
        // does not count as a line.
        if (byte == 0x0D) continue;
        // Taken before `line` moves on, so that a line feed closes the line it ends. Only equality
        // matches: a repeated or falling number in `wanted` would never be met, and it and those
        // after it would stay empty.
        const bool wanted = reader.line == reader.wanted[reader.next];
        if (byte == 0x0A) {
            ++reader.line;
            reader.line_started = false;
            if (wanted && ++reader.next == reader.wanted.size()) {
                reader.done = true;
                return true;
            }
            continue;
        }
        reader.line_started = true;
        if (wanted) reader.texts[reader.next].push_back(c);
    }
    return false;
}

int lines_read(const LineReader& reader) { return reader.line - 1 + (reader.line_started ? 1 : 0); }

// Blanks inside a name stay: " ANN LEE ,,BOB" gives "ANN LEE" and "BOB".
std::vector<std::string> parse_left_out_names(std::string_view text) {
    std::vector<std::string> names;
    const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a comma left, `comma` is npos and substr takes the whole rest as the last name.
        std::string_view name = text.substr(0, comma);
        while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
        while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
        if (!name.empty()) names.emplace_back(name);
        if (comma == std::string_view::npos) return names;
        text.remove_prefix(comma + 1);
    }
}

// Text without a digit after the blanks and sign gives 0, and reading stops at the first other
// character.
int read_number(std::string_view text) {
    std::size_t i = 0;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Every digit counts, however many: a value past the 16-bit range stops
    // at its end instead of wrapping round to a small or negative number.
    constexpr int most = 32767;
    // The loop builds the magnitude up to 32768, one more than `most`, so that -32768 can be
    // reached; the return cuts a positive 32768 to 32767.
    constexpr int least = -32768;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const int digit = text[i] - '0';
        // Tests before multiplying, so `value` never passes 32768. After 3276 a digit 8 fits, as
        // (32768 - 8) / 10 is 3276, but a 9 gives 3275 and saturates; further digits then leave it
        // at 32768.
        if (value <= (-least - digit) / 10) value = value * 10 + digit;
        else value = -least;
        ++i;
    }
    return negative ? -value : std::min(value, most);
}

std::optional<std::string> find_on_path(std::string_view name) {
    const std::string cwd = platform::current_directory();
    if (auto found = entry_in(cwd, name)) return found;
    const auto path = platform::environment_value("PATH");
    if (!path) return std::nullopt;
    const char separator = platform::path_list_separator();
    // Windows' PATH (the ';' lists) may quote an element, "C:\My Boards"
    // or one holding a ';': the quotes are not part of the folder's name.
    const bool quoting = separator == ';';
    // Starts with one empty element, so even an empty PATH yields an element, which the loop below
    // takes as the current directory.
    std::vector<std::string> elements(1);
    bool quoted = false;
    for (const char c : *path) {
        // The quote only flips the state and is not stored: "C:\A;B";D gives the two elements
        // C:\A;B and D.
        if (quoting && c == '"') quoted = !quoted;
        else if (c == separator && !quoted) elements.emplace_back();
        else elements.back() += c;
    }
    for (std::string& element : elements) {
        std::string directory = platform::generic_path(std::move(element));
        if (directory.empty()) {
            directory = cwd;
        } else if (!platform::is_absolute_path(directory)) {
            // Relative elements are put under the current directory, because pcboard_folder_of
            // relies on a slash in the result.
            directory = join_path(cwd, directory);
        }
        if (auto found = entry_in(directory, name)) return found;
    }
    return std::nullopt;
}

std::vector<std::string> read_pcboard_lines(const std::vector<int>& lines, std::string* found_path,
                                            int* lines_in_file) {
    const auto path = find_on_path("PCBOARD.DAT");
    if (!path) fail_with("\nCould not find PCBOARD.DAT file in DOS path.\n", searched_places("PCBOARD.DAT"));
    // Set before the file is opened, from the same search that the lines are read from.
    if (found_path != nullptr) *found_path = *path;
    std::string reason;
    const auto fd = platform::open_read_only(*path, &reason);
    if (!fd) fail_with("\nCould not open PCBOARD.DAT file.\n", file_diagnostic("PCBOARD.DAT file", *path, reason));
    std::vector<std::string> texts = read_lines_of(*fd, lines, lines_in_file);
    platform::close_file(*fd);
    return texts;
}

std::vector<std::string> read_config_lines(const Settings& settings, const std::vector<int>& lines) {
    std::string reason;
    const auto fd = platform::open_read_only(settings.config_path, &reason);
    if (!fd) {
        fail_with("\nUnable to open configuration file.\n",
                  file_diagnostic("configuration file", settings.config_path, reason));
    }
    std::vector<std::string> texts = read_lines_of(*fd, lines);
    platform::close_file(*fd);
    return texts;
}

// frame_color must be set before this call. The fixed codes are only ever cleared here, so a later
// '@' colour would not bring them back.
void apply_numbers(Settings& settings, std::string_view list_text, std::string_view retries_text,
                   std::string_view wait_text) {
    if (settings.frame_color.empty() || settings.frame_color.front() != '@') {
        settings.title_code.clear();
        settings.line_end_code.clear();
    }
    // The rankings hold list_size + 3 slots of 1002: keep it where they fit.
    settings.list_size = std::clamp(read_number(list_text), 0, 999);
    const int retries = read_number(retries_text);
    // Blank or non-numeric text reads as 0 and so becomes 99; larger values stand, up to
    // read_number's 32767.
    settings.max_retries = retries < 1 ? 99 : retries;
    const int wait = read_number(wait_text);
    // Out of range means the default, not the nearest end: 150 gives 10, whereas a list size of
    // 1500 gives 999.
    settings.retry_wait = (wait < 1 || wait > 99) ? 10 : wait;
}

namespace {

// A PCBOARD.DAT that ends before line 29 or 94 is named with its line on
// standard error: the run's own texts (an empty USERS path, a blank board
// name) would not tell where to look.
void note_missing_pcboard_lines(Settings& settings, int lines) {
    if (lines >= 94) return;
    std::string start = "PCBOARD.DAT " + path_for_message(settings.pcboard_path, platform::current_directory()) + ": line ";
    const std::string has = ": the file has " + std::to_string(lines) + (lines == 1 ? " line" : " lines");
    if (lines < 29) settings.users_line_missing = start + "29 (USERS file) is missing" + has;
    else settings.warnings.push_back(start + "94 (board name) is missing" + has + "; the board name is left blank");
}

}  // namespace

void load_settings(Settings& settings) {
    // Each file is read once, front to back, up to the last line it is asked for.
    int pcboard_lines = 94;
    // pcboard_lines is written only when the file falls short, so its starting 94 stands for a
    // file with nothing missing.
    std::vector<std::string> pcboard = read_pcboard_lines({29, 94}, &settings.pcboard_path, &pcboard_lines);
    settings.users_path = std::move(pcboard[0]);
    settings.board_name = std::move(pcboard[1]);
    note_missing_pcboard_lines(settings, pcboard_lines);
    std::vector<std::string> config =
        read_config_lines(settings, {14, 19, 24, 29, 34, 39, 44, 49, 54, 59, 64, 69, 74});
    settings.bulletin_path = std::move(config[0]);
    settings.frame_color = std::move(config[2]);
    settings.title_color = std::move(config[3]);
    settings.heading_color = std::move(config[4]);
    settings.data_color = std::move(config[5]);
    settings.report_prefix = std::move(config[6]);
    settings.report_separator = std::move(config[7]);
    // Must come after frame_color is filled, which decides whether the fixed codes stay.
    apply_numbers(settings, config[1], config[8], config[9]);
    // A blank line, or one the file does not reach, is an empty text, on which front() must not be
    // called.
    settings.leave_out_deleted = !config[10].empty() && (config[10].front() == 'Y' || config[10].front() == 'y');
    settings.left_out_names = parse_left_out_names(config[11]);
    // Saved before the paths are overwritten with their resolved forms below.
    settings.users_path_written = settings.users_path;
    settings.bulletin_path_written = settings.bulletin_path;
    settings.reports_path_written = std::move(config[12]);

    // A board kept under a DOS emulator names its files by DOS paths.
    settings.users_path = resolved_path(settings, settings.users_path, false);
    // The bulletin is written by the run, so it may not exist yet; if it cannot be resolved, its
    // path becomes empty.
    settings.bulletin_path = resolved_path(settings, settings.bulletin_path, true);
    settings.reports_path = resolved_path(settings, settings.reports_path_written, false);
}

namespace {

std::string pcboard_folder_of(const Settings& settings) {
    // find_on_path gives a full path, so there is always a slash.
    const std::string& found = settings.pcboard_path;
    // At least one character is kept, so "/PCBOARD.DAT" gives "/" rather than an empty folder;
    // "/bbs/PCBOARD.DAT" gives "/bbs".
    return found.substr(0, std::max<std::size_t>(found.find_last_of('/'), 1));
}

}  // namespace

// Needs settings.pcboard_path and settings.drives set. Each refused path adds its own line to the
// warnings, so resolving the same one twice would report it twice.
std::string resolved_path(Settings& settings, const std::string& written, bool may_be_missing) {
    if (!is_dos_path(written)) return written;
    const std::string cwd = platform::current_directory();
    std::string refusal;
    std::string host =
        host_path_for(written, settings.drives, pcboard_folder_of(settings), cwd, may_be_missing, &refusal);
    if (!refusal.empty()) settings.warnings.push_back(std::move(refusal));
    return host;
}

// Works the reason out afresh from the same drives and folders as resolved_path, so these must not
// change between the two calls.
std::string unresolved_path_reason(const Settings& settings, const std::string& written) {
    return untranslated_reason(written, settings.drives, pcboard_folder_of(settings), platform::current_directory());
}

}  // namespace zental
