#include "custom/reports_file.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include <toml++/toml.h>

#include "render/pc_text.h"

namespace zental {
namespace {

template <typename Kind>
struct Named {
    std::string_view name;
    Kind kind;
};

constexpr std::array<Named<RankBy>, 8> rank_by_names{{
    {"bytes_uploaded", RankBy::bytes_uploaded},
    {"bytes_downloaded", RankBy::bytes_downloaded},
    {"zero_byte_uploaders", RankBy::zero_byte_uploaders},
    {"times_on", RankBy::times_on},
    {"files_uploaded", RankBy::files_uploaded},
    {"files_downloaded", RankBy::files_downloaded},
    {"upload_ratio", RankBy::upload_ratio},
    {"last_on", RankBy::last_on},
}};
constexpr std::array<Named<RankOrder>, 2> order_names{{{"top", RankOrder::top}, {"bottom", RankOrder::bottom}}};
constexpr std::array<Named<OutputFormat>, 4> format_names{{
    {"pcboard", OutputFormat::pcboard},
    {"ansi", OutputFormat::ansi},
    {"utf8", OutputFormat::utf8},
    {"json", OutputFormat::json},
}};
constexpr std::array<Named<Period>, 5> period_names{{
    {"day", Period::day},
    {"week", Period::week},
    {"month", Period::month},
    {"year", Period::year},
    {"all", Period::all},
}};
constexpr std::array<Named<FirstDayOfWeek>, 2> first_day_names{{
    {"monday", FirstDayOfWeek::monday},
    {"sunday", FirstDayOfWeek::sunday},
}};

template <typename Kind, std::size_t N>
std::string_view name_of(const std::array<Named<Kind>, N>& names, Kind kind) {
    for (const auto& named : names)
        if (named.kind == kind) return named.name;
    return {};
}

// A fault found while reading: unwinds to parse_reports_file.
struct Fault {
    ReportsFileError error;
};

[[noreturn]] void fail(int line, std::string words) { throw Fault{{line, std::move(words)}}; }

// The parser of this version asks of some characters that are not ASCII
// whether they are blanks, and for most of them that question ends in
// undefined behaviour. It is given the text with each such character as a
// marker of ASCII ("~~U+0000E9~~"), and the values it gives back get them
// again: in quoted text they are text as before, anywhere else the marker
// is as wrong to TOML as the character was. A "~" of the file is marked
// too, so that every marker the parser sees is one of ours.
constexpr std::string_view marker_start = "~~U+";
constexpr std::string_view marker_end = "~~";
constexpr std::size_t marker_size = 4 + 6 + 2;

// The text with markers, or the line of bytes that are not UTF-8.
std::optional<std::string> with_markers(std::string_view text, int& bad_line) {
    std::string out;
    out.reserve(text.size());
    int line = 1;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte == '\n') ++line;
        if (byte < 0x80 && byte != '~') {
            out += text[pos++];
            continue;
        }
        const auto [code, length] = byte == '~' ? std::pair<char32_t, std::size_t>{U'~', 1} : decode_utf8(text, pos);
        if (length == 0) {
            bad_line = line;
            return std::nullopt;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(code));
        out += marker_start;
        out += hex;
        out += marker_end;
        pos += length;
    }
    return out;
}

// The markers of a text the parser gave back as the characters they stand for.
std::string without_markers(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        if (text.substr(pos, marker_start.size()) == marker_start && pos + marker_size <= text.size() &&
            text.substr(pos + marker_size - marker_end.size(), marker_end.size()) == marker_end) {
            const std::string hex(text.substr(pos + marker_start.size(), 6));
            append_utf8(out, static_cast<char32_t>(std::strtoul(hex.c_str(), nullptr, 16)));
            pos += marker_size;
        } else {
            out += text[pos++];
        }
    }
    return out;
}

// The parser's words, with the character a marker stands for where it
// stopped at one ("saw '~'" would name a character the file does not hold).
std::string parser_words(const toml::parse_error& error, std::string_view marked) {
    const std::string words = without_markers(error.description());
    const toml::source_position at = error.source().begin;
    std::size_t pos = 0;
    for (toml::source_index line = 1; line < at.line; ++line) {
        pos = marked.find('\n', pos);
        if (pos == std::string_view::npos) return words;
        ++pos;
    }
    pos += at.column > 0 ? at.column - 1 : 0;
    if (pos >= marked.size()) return words;
    for (std::size_t back = 0; back < marker_size && back <= pos; ++back) {
        const std::size_t start = pos - back;
        if (marked.substr(start, marker_start.size()) != marker_start) continue;
        const std::string seen = "'" + std::string(1, marked[pos]) + "'";
        const std::size_t found = words.find(seen);
        if (found == std::string::npos) return words;
        return words.substr(0, found) + "'" + without_markers(marked.substr(start, marker_size)) + "'" +
               words.substr(found + seen.size());
    }
    return words;
}

int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// A TOML text as it stands, quoted, for the messages.
std::string quoted(std::string_view text) { return "\"" + without_markers(text) + "\""; }

std::string text_of(const toml::node& node, std::string_view key) {
    const auto* value = node.as_string();
    if (value == nullptr) fail(line_of(node), std::string(key) + " must be text in quotes");
    return without_markers(value->get());
}

template <typename Kind, std::size_t N>
Kind choice_of(const toml::node& node, std::string_view key, const std::array<Named<Kind>, N>& names) {
    const std::string text = text_of(node, key);
    for (const auto& named : names)
        if (named.name == text) return named.kind;
    std::string one_of;
    for (const auto& named : names) one_of += (one_of.empty() ? "" : ", ") + std::string(named.name);
    fail(line_of(node), "unknown " + std::string(key) + " " + quoted(text) + " (one of " + one_of + ")");
}

int number_of(const toml::node& node, std::string_view key, std::int64_t least, std::int64_t most) {
    const auto* value = node.as_integer();
    if (value == nullptr) fail(line_of(node), std::string(key) + " must be a whole number");
    const std::int64_t number = value->get();
    if (number < least || number > most) {
        fail(line_of(node), std::string(key) + " " + std::to_string(number) + " is out of range (" +
                                std::to_string(least) + " to " + std::to_string(most) + ")");
    }
    return static_cast<int>(number);
}

bool truth_of(const toml::node& node, std::string_view key) {
    const auto* value = node.as_boolean();
    if (value == nullptr) fail(line_of(node), std::string(key) + " must be true or false");
    return value->get();
}

// UTF-8 of the file in code page 437, as the board shows text.
std::string cp437_of(const toml::node& node, std::string_view key, std::string_view text) {
    std::size_t bad_at = 0;
    auto converted = utf8_to_cp437(text, &bad_at);
    if (!converted) {
        fail(line_of(node), std::string(key) + " " + quoted(text) + " holds a character code page 437 lacks (at byte " +
                                std::to_string(bad_at + 1) + ")");
    }
    return std::move(*converted);
}

std::string path_of(const toml::node& node, std::string_view key) {
    const std::string text = text_of(node, key);
    if (text.empty()) fail(line_of(node), std::string(key) + " must not be empty");
    return std::string(text);
}

std::vector<std::string> names_of(const toml::node& node, std::string_view key) {
    const auto* list = node.as_array();
    if (list == nullptr) fail(line_of(node), std::string(key) + " must be a list of names in quotes");
    std::vector<std::string> names;
    for (const toml::node& item : *list) {
        std::string name = cp437_of(item, key, text_of(item, key));
        // Blanks around a name are no part of it, as on the configuration's line.
        const std::size_t first = name.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        names.push_back(name.substr(first, name.find_last_not_of(" \t") - first + 1));
    }
    return names;
}

std::string title_of(const toml::node& node) {
    std::string title = cp437_of(node, "title", text_of(node, "title"));
    if (title.empty()) fail(line_of(node), "title must not be empty");
    // The code page's glyphs for bytes 0x0A and 0x0D: written, they would
    // end the title's line in every format.
    const std::size_t line_end = title.find_first_of("\n\r");
    if (line_end != std::string::npos) {
        fail(line_of(node), "title " + quoted(text_of(node, "title")) + " holds " +
                                (title[line_end] == '\n' ? "\u25d9" : "\u266a") +
                                ", which is a line end in code page 437 (at character " + std::to_string(line_end + 1) +
                                ")");
    }
    if (title.size() > title_columns) {
        fail(line_of(node), "title is " + std::to_string(title.size()) + " characters long (at most " +
                                std::to_string(title_columns) + ")");
    }
    return title;
}

struct KeyReader {
    std::string_view key;
    void (*read)(ReportRequest&, const toml::node&);
};

// Every key a [[report]] may hold; any other is refused, so that a typo
// never silently does nothing.
const std::array<KeyReader, 12> report_keys{{
    {"title", [](ReportRequest& r, const toml::node& n) { r.title = title_of(n); }},
    {"rank_by", [](ReportRequest& r, const toml::node& n) { r.rank_by = choice_of(n, "rank_by", rank_by_names); }},
    {"order", [](ReportRequest& r, const toml::node& n) { r.order = choice_of(n, "order", order_names); }},
    {"size", [](ReportRequest& r, const toml::node& n) { r.size = number_of(n, "size", 1, 999); }},
    {"output", [](ReportRequest& r, const toml::node& n) { r.output = path_of(n, "output"); }},
    {"format", [](ReportRequest& r, const toml::node& n) { r.format = choice_of(n, "format", format_names); }},
    {"template", [](ReportRequest& r, const toml::node& n) { r.template_path = path_of(n, "template"); }},
    {"leave_out_deleted",
     [](ReportRequest& r, const toml::node& n) { r.leave_out_deleted = truth_of(n, "leave_out_deleted"); }},
    {"leave_out_names", [](ReportRequest& r, const toml::node& n) { r.leave_out_names = names_of(n, "leave_out_names"); }},
    {"leave_out_security_at_least",
     [](ReportRequest& r, const toml::node& n) {
         r.leave_out_security_at_least = number_of(n, "leave_out_security_at_least", 0, 255);
     }},
    {"min_times_on", [](ReportRequest& r, const toml::node& n) { r.min_times_on = number_of(n, "min_times_on", 0, 65535); }},
    {"period", [](ReportRequest& r, const toml::node& n) { r.period = choice_of(n, "period", period_names); }},
}};

ReportRequest read_report(const toml::table& table, const ReportsFile& file) {
    ReportRequest report;
    report.line = line_of(table);
    bool has_title = false, has_rank_by = false, has_output = false;
    int period_line = report.line;
    for (auto&& [key, value] : table) {
        const KeyReader* reader = nullptr;
        for (const KeyReader& known : report_keys)
            if (known.key == key.str()) reader = &known;
        if (reader == nullptr) {
            fail(static_cast<int>(key.source().begin.line), "unknown key " + quoted(key.str()) + " in [[report]]");
        }
        reader->read(report, value);
        has_title |= key.str() == "title";
        has_rank_by |= key.str() == "rank_by";
        has_output |= key.str() == "output";
        if (key.str() == "period") period_line = line_of(value);
    }
    for (const auto& [present, key] : {std::pair{has_title, "title"}, {has_rank_by, "rank_by"}, {has_output, "output"}}) {
        if (!present) fail(report.line, std::string("[[report]] has no ") + key + " (it must have one)");
    }
    if (report.period != Period::all) {
        const std::string period = quoted(name_of(period_names, report.period));
        if (report.rank_by == RankBy::last_on) {
            fail(period_line, "period " + period + " does not fit rank_by \"last_on\": a date does not add up over a period");
        }
        if (report.rank_by == RankBy::upload_ratio) {
            fail(period_line,
                 "period " + period + " does not fit rank_by \"upload_ratio\": a ratio does not add up over a period");
        }
        if (!file.history) {
            fail(period_line, "period " + period + " needs a history: name its file with history = \"...\" at the top");
        }
    }
    return report;
}

ReportsFile read_file(const toml::table& root) {
    ReportsFile file;
    // The top-level keys first: a report's period depends on the history.
    for (auto&& [key, value] : root) {
        if (key.str() == "history") {
            file.history = path_of(value, "history");
            file.history_line = line_of(value);
        } else if (key.str() == "first_day_of_week") {
            file.first_day_of_week = choice_of(value, "first_day_of_week", first_day_names);
        } else if (key.str() != "report") {
            fail(static_cast<int>(key.source().begin.line), "unknown key " + quoted(key.str()));
        }
    }
    if (const toml::node* reports = root.get("report")) {
        const toml::array* list = reports->as_array();
        if (list == nullptr || !list->is_array_of_tables()) {
            fail(line_of(*reports), "report must be a table of its own per report, each headed [[report]]");
        }
        for (const toml::node& table : *list) file.reports.push_back(read_report(*table.as_table(), file));
    }
    return file;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_bare_key_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A table header whose name begins with anything but a key's character or a
// quote ("[{report]]"): the parser takes such a name for granted (and
// asserts it, or worse, where assertions are off), so it never sees one.
std::optional<ReportsFileError> bad_table_header(std::string_view text) {
    int line = 0;
    for (std::size_t start = 0; start <= text.size(); ++line) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view rest = text.substr(start, end - start);
        start = end + 1;
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '[') continue;
        rest.remove_prefix(1);
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == '[') rest.remove_prefix(1);
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == ']') continue;  // the parser says so itself
        // A name cut off by the line's end counts as a bad beginning too.
        const char c = rest.empty() ? '\n' : rest.front();
        if (!is_bare_key_character(c) && c != '"' && c != '\'') {
            return ReportsFileError{line + 1, "a table's name must begin with a letter, a digit, _, - or a quote"};
        }
    }
    return std::nullopt;
}

bool ends_value(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ']' || c == '}' || c == ',' || c == '#';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A date whose time is cut short, in a value that begins at `start`: the
// parser assumes a digit comes after its 'T' ("1979-05-27Tx"), and, for ten
// characters with '-' at 4 and 7 (underscores not counted) and a blank,
// that a time of one digit goes on ("1979-05-27 7").
bool time_cut_short(std::string_view text, std::size_t start) {
    const std::string_view date = text.substr(start, 11);
    bool dated = date.size() == 11 && (date[10] == 'T' || date[10] == 't');
    for (std::size_t k = 0; dated && k < 10; ++k) dated = k == 4 || k == 7 ? date[k] == '-' : is_digit(date[k]);
    if (dated && (start + 11 == text.size() || !is_digit(text[start + 11]))) return true;
    std::string kept;
    std::size_t i = start;
    for (; i < text.size() && !ends_value(text[i]); ++i)
        if (text[i] != '_') kept += text[i];
    return kept.size() == 10 && kept[4] == '-' && kept[7] == '-' && i + 2 < text.size() && text[i] == ' ' &&
           is_digit(text[i + 1]) && ends_value(text[i + 2]);
}

// Values the parser assumes never come (asserts it, or leaves it undefined
// where assertions are off), so that it never sees one: a '}' where an array
// wants a value ("[}", "[1, }"), and a date whose time is cut short.
// Strings and comments are passed over.
std::optional<ReportsFileError> value_the_parser_assumes_away(std::string_view text) {
    int line = 1;
    char last = '\n';  // the last character outside blanks, strings and comments
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            const std::string quote(text.compare(i, 3, std::string(3, c)) == 0 ? 3 : 1, c);
            for (i += quote.size(); i < text.size() && text.compare(i, quote.size(), quote) != 0; ++i) {
                if (text[i] == '\n') {
                    ++line;
                    if (quote.size() == 1) break;  // the parser says so itself
                }
                if (c == '"' && text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ++i;
            }
            i += quote.size() - 1;
            last = c;
            continue;
        }
        if (c == '}' && (last == '[' || last == ',')) return ReportsFileError{line, "a value is missing before '}'"};
        const bool begins = i == 0 || ends_value(text[i - 1]) || text[i - 1] == '=' || text[i - 1] == '[';
        if (begins && is_digit(c) && time_cut_short(text, i)) {
            return ReportsFileError{line, "a date and its T or blank must be followed by a time (HH:MM:SS)"};
        }
        last = c;
    }
    return std::nullopt;
}

}  // namespace

ParsedReportsFile parse_reports_file(std::string_view text) {
    ParsedReportsFile parsed;
    // Editors on Windows often save UTF-8 with a byte order mark: no part of
    // the text, and the parser would be given it as a marker it cannot read.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // TOML allows no control character but tab and line ends anywhere; the
    // parser is not given one (a NUL byte in a table's name trips an
    // assertion of its own).
    int line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') ++line;
        const bool line_end = byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if ((byte < 0x20 && byte != '\t' && !line_end) || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            parsed.error = {line, std::string("control character ") + code + " (TOML allows only tab and line ends)"};
            return parsed;
        }
    }
    if (const auto fault = bad_table_header(text)) {
        parsed.error = *fault;
        return parsed;
    }
    if (const auto fault = value_the_parser_assumes_away(text)) {
        parsed.error = *fault;
        return parsed;
    }
    int bad_line = 0;
    const std::optional<std::string> marked = with_markers(text, bad_line);
    if (!marked) {
        parsed.error = {bad_line, "bytes that are not UTF-8 (the reports file is UTF-8)"};
        return parsed;
    }
    try {
        const toml::table root = toml::parse(*marked);
        parsed.file = read_file(root);
    } catch (const toml::parse_error& error) {
        parsed.error = {static_cast<int>(error.source().begin.line), parser_words(error, *marked)};
    } catch (const Fault& fault) {
        parsed.error = fault.error;
    }
    return parsed;
}

std::string reports_file_message(std::string_view path, const ReportsFileError& error) {
    std::string message = "reports file " + std::string(path);
    if (error.line > 0) message += " line " + std::to_string(error.line);
    return message + ": " + error.words;
}

std::string_view rank_by_name(RankBy rank_by) { return name_of(rank_by_names, rank_by); }
std::string_view order_name(RankOrder order) { return name_of(order_names, order); }
std::string_view format_name(OutputFormat format) { return name_of(format_names, format); }
std::string_view period_name(Period period) { return name_of(period_names, period); }

bool ranks_bytes(RankBy rank_by) {
    return rank_by == RankBy::bytes_uploaded || rank_by == RankBy::bytes_downloaded ||
           rank_by == RankBy::zero_byte_uploaders;
}

}  // namespace zental
