/*
 * Turns a template's bytes into three lists of pieces, plain text and macro uses, or into one
 * error with its place. parse_template cuts the text at the end mark and hands it to
 * read_template, which walks the lines, tracks which part it is in and gives each ordinary line to
 * read_line. read_line splits the line at its macros, and read_form and check_kind settle each
 * macro's form. A fault at any depth is thrown as a Fault and caught in parse_template, so reading
 * stops at the first one. check_template is a second step, on a parsed template, because @VALUE@
 * can only be judged once the report's kind is known.
 */
#include "custom/report_template.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zental {
namespace {

// What a macro's form may add to its width.
enum class Kind {
    text,    // neither "," nor "A"
    number,  // ","
    bytes,   // "," and "A"
    move,    // "A": in ASCII
    value,   // as the report's kind: see check_template
};

struct MacroName {
    std::string_view name;
    Macro macro;
    Kind kind;
};

// Both lookups below walk this table: a macro without a row here would be unknown to read_line,
// and kind_of would take it for text.
constexpr std::array<MacroName, 19> macro_names{{
    {"RANK", Macro::rank, Kind::number},
    {"RECORD", Macro::record, Kind::number},
    {"NAME", Macro::name, Kind::text},
    {"FIRST", Macro::first, Kind::text},
    {"CITY", Macro::city, Kind::text},
    {"VALUE", Macro::value, Kind::value},
    {"UPBYTES", Macro::upbytes, Kind::bytes},
    {"DNBYTES", Macro::dnbytes, Kind::bytes},
    {"UPFILES", Macro::upfiles, Kind::number},
    {"DNFILES", Macro::dnfiles, Kind::number},
    {"TIMESON", Macro::timeson, Kind::number},
    {"LASTON", Macro::laston, Kind::text},
    {"MOVE", Macro::move, Kind::move},
    {"BOARD", Macro::board, Kind::text},
    {"TITLE", Macro::title, Kind::text},
    {"DATE", Macro::date, Kind::text},
    {"TIME", Macro::time, Kind::text},
    {"COUNT", Macro::count, Kind::number},
    {"SINCE", Macro::since, Kind::text},
}};

const MacroName* find_macro(std::string_view name) {
    for (const MacroName& known : macro_names)
        if (known.name == name) return &known;
    return nullptr;
}

Kind kind_of(Macro macro) {
    for (const MacroName& known : macro_names)
        if (known.macro == macro) return known.kind;
    return Kind::text;
}

// Plain ranges, not the locale's classes: code page 437 bytes from 0x80 up, negative where char is
// signed, count as neither letters nor digits.
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

struct Fault {
    TemplateError error;
};

// Being noreturn, it lets callers go on as if the tested condition held, such as using `known`
// after its null test.
[[noreturn]] void fail(int line, int column, std::string words) { throw Fault{{line, column, std::move(words)}}; }

// The form after ":" in `macro.written`: [<|>][width][,][A], each part at most once.
void read_form(MacroUse& use, std::string_view form) {
    const auto bad = [&] {
        fail(use.line, use.column,
             "bad form in " + use.written + " (after the colon: < or >, a width of 1 to 255, then , or A or both)");
    };
    // "@NAME:@": a colon must be followed by at least one part of the form.
    if (form.empty()) bad();
    std::size_t i = 0;
    if (form[i] == '<' || form[i] == '>') use.right = form[i++] == '>';
    const std::size_t digits = i;
    while (i < form.size() && is_digit(form[i])) ++i;
    if (i > digits) {
        // Long runs of digits are over 255 whatever they say.
        const std::string_view number = form.substr(digits, i - digits);
        int width = 0;
        // The cap keeps the sum within int however many digits come: at most 100000 * 10 + 9
        // before it is cut back. Leading zeros do no harm: "025" gives 25.
        for (char c : number) width = std::min(width * 10 + (c - '0'), 100000);
        if (width > 255) fail(use.line, use.column, "width " + std::string(number) + " in " + use.written + " is over 255");
        if (width == 0) fail(use.line, use.column, "width 0 in " + use.written + " (a width is 1 to 255)");
        use.width = width;
    }
    for (; i < form.size(); ++i) {
        // A sign already taken fails its test and falls through to bad(), so ",A" and "A," pass
        // but ",," does not.
        if (form[i] == ',' && !use.thousands) use.thousands = true;
        else if (form[i] == 'A' && !use.abbreviate) use.abbreviate = true;
        else bad();
    }
}

// A form that does not fit its macro whatever the report.
void check_kind(const MacroUse& use, Kind kind) {
    // Kind::value passes both tests here; check_template decides on it later.
    if (use.thousands && (kind == Kind::text || kind == Kind::move)) {
        fail(use.line, use.column, use.written + ": , separates the thousands of numbers only");
    }
    if (use.abbreviate && (kind == Kind::text || kind == Kind::number)) {
        fail(use.line, use.column, use.written + ": A abbreviates bytes only");
    }
}

// Appends one line's pieces (its line end included when it has one) to `part`.
void read_line(TemplatePart& part, std::string_view line, int line_number, bool rows) {
    std::string text;
    const auto flush = [&] {
        if (!text.empty()) part.push_back({std::move(text), std::nullopt});
        // A moved-from string holds unspecified text, so it is emptied before it is used again.
        text.clear();
    };
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '@') {
            text += line[i++];
            continue;
        }
        // "@X" and two hexadecimal digits: a colour code, passed through.
        if (i + 3 < line.size() && line[i + 1] == 'X' && is_hex(line[i + 2]) && is_hex(line[i + 3])) {
            // Tested before macros, or "@XFF@" would be refused as an unknown macro named XFF.
            text.append(line.substr(i, 4));
            i += 4;
            continue;
        }
        std::size_t end = i + 1;
        while (end < line.size() && is_capital(line[end])) ++end;
        std::size_t colon = std::string_view::npos;
        if (end > i + 1 && end < line.size() && line[end] == ':') {
            colon = end;
            end = line.find('@', colon);
            // No closing "@": the end of the line fails the next test, which makes the "@" text.
            if (end == std::string_view::npos) end = line.size();
        }
        if (end == i + 1 || end >= line.size() || line[end] != '@') {
            // Only the "@" is consumed and the scan resumes right after it, so "@@NAME@" gives a
            // text "@" and then the macro.
            text += line[i++];  // a lone "@", or "@" and letters with no "@" after them: text
            continue;
        }
        const std::string_view written = line.substr(i, end + 1 - i);
        // For "@NAME:25@" at i = 0 the colon is at 5 and the end at 8: the name is the 4
        // characters from 1, the form the 2 from 6.
        const std::string_view name = line.substr(i + 1, (colon == std::string_view::npos ? end : colon) - i - 1);
        const int column = static_cast<int>(i) + 1;
        if (name == "CLS" || name == "MORE") {  // the board's own: clear the screen, wait for a key
            // With a form, as in "@CLS:5@", it is no board code and ends below as an unknown
            // macro.
            if (colon == std::string_view::npos) {
                text.append(written);
                i = end + 1;
                continue;
            }
        }
        // read_template takes the lines that hold just the marker, so one that gets here has
        // something beside it, if only a blank or a form.
        if (name == "ROWS" || name == "END") {
            fail(line_number, column, "@" + std::string(name) + "@ must stand alone on its line");
        }
        const MacroName* known = find_macro(name);
        if (known == nullptr) fail(line_number, column, "unknown macro " + std::string(written));
        MacroUse use;
        use.macro = known->macro;
        use.line = line_number;
        use.column = column;
        use.written = std::string(written);
        if (colon != std::string_view::npos) read_form(use, line.substr(colon + 1, end - colon - 1));
        check_kind(use, known->kind);
        if (!rows && is_row_macro(use.macro)) {
            fail(line_number, column, "row macro " + use.written + " outside the rows (between @ROWS@ and @END@)");
        }
        // The text before the macro goes in first, to keep the pieces in the line's order.
        flush();
        part.push_back({{}, std::move(use)});
        i = end + 1;
    }
    flush();
}

ReportTemplate read_template(std::string_view text) {
    ReportTemplate parsed;
    enum class Part { header, rows, footer } part = Part::header;
    int line_number = 0;
    int rows_line = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++line_number;
        const std::size_t feed = text.find('\n', start);
        const bool has_end = feed != std::string_view::npos;
        std::string_view line = text.substr(start, has_end ? feed - start : std::string_view::npos);
        start = has_end ? feed + 1 : text.size();
        // Dropped before the markers are compared, so that they match in files with CRLF line ends
        // too.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "@ROWS@") {
            if (part != Part::header) fail(line_number, 1, "a second @ROWS@ (the rows began on line " + std::to_string(rows_line) + ")");
            part = Part::rows;
            rows_line = line_number;
            // The marker's line leaves nothing in any part, not even its line end.
            continue;
        }
        if (line == "@END@") {
            if (part == Part::header) fail(line_number, 1, "@END@ before @ROWS@");
            if (part == Part::footer) fail(line_number, 1, "a second @END@");
            part = Part::footer;
            continue;
        }
        TemplatePart& into = part == Part::header ? parsed.header : part == Part::rows ? parsed.row : parsed.footer;
        read_line(into, line, line_number, part == Part::rows);
        // read_line gets the line without its end, so it is added here; a last line without one
        // stays without.
        if (has_end) into.push_back({"\n", std::nullopt});
    }
    const int last_line = std::max(line_number, 1);
    if (part == Part::header) fail(last_line, 1, "missing @ROWS@ (a line holding only @ROWS@ begins the rows)");
    if (part == Part::rows) fail(last_line, 1, "missing @END@ (a line holding only @END@ ends the rows)");
    return parsed;
}

}  // namespace

// Rests on the order of the enum: row macros must stand before Macro::board.
bool is_row_macro(Macro macro) { return macro < Macro::board; }

ParsedTemplate parse_template(std::string_view text) {
    ParsedTemplate result;
    // The DOS end-of-file mark, as in the configuration file: nothing after it counts.
    text = text.substr(0, text.find('\x1a'));
    try {
        // When this throws, `parsed` stays unset, which tells the caller to look at `error`.
        result.parsed = read_template(text);
    } catch (const Fault& fault) {
        result.error = fault.error;
    }
    return result;
}

std::optional<TemplateError> check_template(const ReportTemplate& report_template, RankBy rank_by) {
    for (const TemplatePart* part : {&report_template.header, &report_template.row, &report_template.footer}) {
        for (const TemplatePiece& piece : *part) {
            // The other kinds were settled by check_kind while reading.
            if (!piece.macro || kind_of(piece.macro->macro) != Kind::value) continue;
            const MacroUse& use = *piece.macro;
            const std::string ranked = "this report ranks by " + std::string(rank_by_name(rank_by));
            if (use.abbreviate && !ranks_bytes(rank_by)) {
                return TemplateError{use.line, use.column, use.written + ": A abbreviates bytes only, and " + ranked};
            }
            // Every other kind is a number, the ratio included; last_on shows a date.
            if (use.thousands && rank_by == RankBy::last_on) {
                return TemplateError{use.line, use.column,
                                     use.written + ": , separates the thousands of numbers only, and " + ranked};
            }
        }
    }
    return std::nullopt;
}

std::string template_message(std::string_view path, const TemplateError& error) {
    return "template " + std::string(path) + " line " + std::to_string(error.line) + " column " +
           std::to_string(error.column) + ": " + error.words;
}

}  // namespace zental
