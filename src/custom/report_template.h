#pragma once
// Templates of reports of one's own: code page 437 text in three parts, the
// header, the rows (repeated once per ranked user) and the footer, with
// macros such as @NAME:25@ that the report fills in.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "custom/reports_file.h"

namespace zental {

enum class Macro {
    // In the rows only.
    rank,
    record,
    name,
    first,  // the name's first word
    city,
    value,  // the ranked value, in its kind's form
    upbytes,
    dnbytes,
    upfiles,
    dnfiles,
    timeson,
    laston,  // MM-DD-YY
    move,    // the place gained or lost since the run before
    // Anywhere.
    board,
    title,
    date,  // MM-DD-YY
    time,  // HH:MM
    count,  // rows written
    since,  // MM-DD-YY when the report counts from a date, else nothing
};

bool is_row_macro(Macro macro);

// One use of a macro and its form: "@NAME:25@", "@VALUE:>13,@".
struct MacroUse {
    Macro macro = Macro::name;
    int width = 0;             // 0: as long as the text is
    bool right = false;        // aligned right in its width
    bool thousands = false;    // ","
    bool abbreviate = false;   // "A": bytes as B, KB, MB, GB, TB; for @MOVE@, in ASCII
    int line = 0;              // where it stands, from 1
    int column = 0;
    std::string written;       // as it stands in the template
};

// Text as it stands (line ends as "\n"), or a macro.
struct TemplatePiece {
    std::string text;
    std::optional<MacroUse> macro;
};

using TemplatePart = std::vector<TemplatePiece>;

struct ReportTemplate {
    TemplatePart header;
    TemplatePart row;
    TemplatePart footer;
};

struct TemplateError {
    int line = 0;
    int column = 0;
    std::string words;
};

struct ParsedTemplate {
    std::optional<ReportTemplate> parsed;  // set when the text is good
    TemplateError error;                   // otherwise
};

// The header is every line before a line holding only @ROWS@, the rows the
// lines from there to a line holding only @END@, the footer the lines after.
// Only "@", capital letters (with a ":" form) and "@" make a macro: "@X" and
// two hexadecimal digits, @CLS@ and @MORE@ are the board's own codes and
// pass through, and any other "@" is text. A Ctrl-Z (0x1A) ends the text.
ParsedTemplate parse_template(std::string_view text);

// Whether every macro's form fits the report: "A" abbreviates bytes only,
// so @VALUE:A@ fits only a report that ranks bytes.
std::optional<TemplateError> check_template(const ReportTemplate& report_template, RankBy rank_by);

// "template PATH line L column C: WORDS".
std::string template_message(std::string_view path, const TemplateError& error);

}  // namespace zental
