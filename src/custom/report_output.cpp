/*
 * Turns a ranked report into the bytes to be written, working from rows and settings it is handed.
 * For the text formats, the template is expanded into chunks marked as template or data, and
 * render_report either joins them for pcboard or parses them into screen pieces for ansi and utf8.
 * The mark matters because the screen parser reads colour codes in template text alone.
 * report_json takes another path: it builds its object straight from the rows and uses no
 * template. Both paths share the helpers that trim, convert and format the stored record fields.
 */
#include "custom/report_output.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "bulletin/bulletin_file.h"
#include "custom/report_ranking.h"
#include "users/user_fields.h"
#include "render/pc_text.h"
#include "render/view.h"

namespace zental {
namespace {

// The view takes in all N bytes, fill included, and points into the record, so it must not outlive
// the array it was made from.
template <std::size_t N>
std::string_view field_text(const std::array<std::uint8_t, N>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

// A name or city without the blanks and NUL bytes that fill it out.
std::string_view trimmed(std::string_view text) {
    // The length 2 is given because a plain literal would end at its NUL, and the NUL bytes would
    // then not be trimmed.
    const std::size_t last = text.find_last_not_of(std::string_view(" \0", 2));
    // A field of nothing but fill gives an empty view. Blanks in front are kept.
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// The last two digits of the value, so a year of 2026 gives "26".
std::string two_digits(int value) {
    // The second remainder brings a negative value into 0 to 99 (-5 gives 95), so both characters
    // are sure to be digits.
    const int v = ((value % 100) + 100) % 100;
    return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

std::string mm_dd_yy(const CalendarDate& date) {
    return two_digits(date.month) + "-" + two_digits(date.day) + "-" + two_digits(date.year);
}

// The stored YYMMDD as MM-DD-YY, its bytes copied as the callers report does.
std::string last_on_text(const UserRecord& record) {
    // Stored "240315" comes out as "03-15-24". The bytes are not checked for digits, so a blank
    // date keeps its blanks around the dashes.
    const auto& d = record.last_on_date;
    const char date[8] = {static_cast<char>(d[2]), static_cast<char>(d[3]), '-', static_cast<char>(d[4]),
                          static_cast<char>(d[5]), '-', static_cast<char>(d[0]), static_cast<char>(d[1])};
    // The array has no closing NUL, so its size must be passed along.
    return {date, sizeof date};
}

// CCYYMMDD as YYYY-MM-DD.
std::string iso_date(std::int64_t ccyymmdd) {
    // Room for the ten characters of a four-digit year's date and the NUL; snprintf cuts anything
    // longer instead of writing past the end.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(ccyymmdd / 10000),
                  static_cast<int>(ccyymmdd / 100 % 100), static_cast<int>(ccyymmdd % 100));
    return text;
}

std::string iso_date(const CalendarDate& date) {
    // Packs the parts into one number for the overload above: 2026, 3 and 7 become 20260307, then
    // "2026-03-07".
    return iso_date(std::int64_t{date.year} * 10000 + date.month * 100 + date.day);
}

// The bytes 1E and 1F are the up and down triangles of code page 437; with ascii set, "+" and "-"
// stand in for them. Three places up is "+3" or the triangle and 3.
std::string move_text(const RowMove& move, bool ascii) {
    switch (move.kind) {
        case RowMove::Kind::same: return "=";
        case RowMove::Kind::new_entry: return "NEW";
        case RowMove::Kind::up: return (ascii ? "+" : "\x1E") + std::to_string(move.places);
        case RowMove::Kind::down: return (ascii ? "-" : "\x1F") + std::to_string(move.places);
    }
    return {};
}

std::string value_text(RankBy rank_by, const ReportRow& row, const MacroUse& use) {
    switch (rank_by) {
        case RankBy::upload_ratio:
            // The ratio is held in hundredths, so 1234567 is written "12,345.67" with thousands
            // on.
            return decimal_text(row.value / 100, use.thousands) + "." + two_digits(static_cast<int>(row.value % 100));
        case RankBy::last_on:
            // The date is taken from the record's own bytes, not from row.value, so it matches
            // what @LASTON@ writes.
            return last_on_text(row.fields);
        default:
            if (use.abbreviate && ranks_bytes(rank_by)) return abbreviated_bytes(row.value, use.thousands);
            return decimal_text(row.value, use.thousands);
    }
}

std::string bytes_text(const std::array<std::uint8_t, 8>& stored, const MacroUse& use) {
    const std::int64_t value = mbf_to_long(stored.data());
    return use.abbreviate ? abbreviated_bytes(value, use.thousands) : decimal_text(value, use.thousands);
}

// Tells macro_text which texts must not be cut to their width. A ranked value counts as a number
// except for last_on, where it is a date. A macro added with a numeric result must be listed here
// too, or a narrow column would drop its last digits.
bool is_number(const MacroUse& use, RankBy rank_by) {
    switch (use.macro) {
        case Macro::rank: case Macro::record: case Macro::upbytes: case Macro::dnbytes: case Macro::upfiles:
        case Macro::dnfiles: case Macro::timeson: case Macro::count:
            return true;
        case Macro::value:
            return rank_by != RankBy::last_on;
        default:
            return false;
    }
}

// Works in two stages: the first switch answers macros that need no row, so they work in the
// header and footer as well; what is left needs the row's record.
std::string unpadded_text(const MacroUse& use, const ReportData& data, const ReportRow* row) {
    const auto number = [&](std::int64_t value) { return decimal_text(value, use.thousands); };
    switch (use.macro) {
        case Macro::board: return std::string(data.board_name);
        case Macro::title: return data.title;
        case Macro::date: return mm_dd_yy(data.generated.date);
        case Macro::time: return two_digits(data.generated.hour) + ":" + two_digits(data.generated.minute);
        case Macro::count: return number(static_cast<std::int64_t>(data.rows.size()));
        case Macro::since: return data.since ? mm_dd_yy(*data.since) : std::string();
        default: break;
    }
    if (row == nullptr) return {};  // a row macro outside the rows: the template's check keeps them out
    const UserRecord& f = row->fields;
    switch (use.macro) {
        case Macro::rank: return number(row->rank);
        case Macro::record: return number(row->record_number);
        case Macro::name: return std::string(trimmed(field_text(f.user_name)));
        case Macro::first: {
            const std::string_view name = trimmed(field_text(f.user_name));
            // With no blank in the name, find gives npos and substr takes the whole name.
            return std::string(name.substr(0, name.find(' ')));
        }
        case Macro::city: return std::string(trimmed(field_text(f.city)));
        case Macro::value: return value_text(data.rank_by, *row, use);
        case Macro::upbytes: return bytes_text(f.bytes_uploaded, use);
        case Macro::dnbytes: return bytes_text(f.bytes_downloaded, use);
        case Macro::upfiles: return number(word_to_long(f.upload_count.data()));
        case Macro::dnfiles: return number(word_to_long(f.download_count.data()));
        case Macro::timeson: return number(word_to_long(f.times_on.data()));
        case Macro::laston: return last_on_text(f);
        // The abbreviate flag, which shortens byte counts elsewhere, picks the ASCII signs here.
        // An unknown move is empty text, which macro_text still pads to the column's width.
        case Macro::move: return row->move ? move_text(*row->move, use.abbreviate) : std::string();
        default: return {};
    }
}

// Text from the template, or text from the data.
struct Chunk {
    // Decides in screen_pieces whether the bytes go through the colour code parser (false) or are
    // taken as they are (true).
    bool data = false;
    std::string bytes;
};

// Each piece becomes a chunk of its own. Neighbours must not be merged, or data would take on the
// template's mark and be parsed for codes.
void expand_part(const TemplatePart& part, const ReportData& data, const ReportRow* row, std::vector<Chunk>& out) {
    for (const TemplatePiece& piece : part) {
        if (piece.macro) out.push_back({true, macro_text(*piece.macro, data, row)});
        else out.push_back({false, piece.text});
    }
}

// Header and footer are expanded once with no row, so a report without rows still has both.
std::vector<Chunk> expand(const ReportTemplate& report_template, const ReportData& data) {
    std::vector<Chunk> chunks;
    expand_part(report_template.header, data, nullptr, chunks);
    for (const ReportRow& row : data.rows) expand_part(report_template.row, data, &row, chunks);
    expand_part(report_template.footer, data, nullptr, chunks);
    return chunks;
}

// What a caller's screen is told: the template's text read for the board's
// colour codes, the data's text as text in the colour it stands in.
std::vector<view::Piece> screen_pieces(const std::vector<Chunk>& chunks) {
    // One parser serves all the chunks, so a colour set by the template carries on into the data
    // that follows it.
    view::Parser parser;
    std::vector<view::Piece> pieces;
    for (const Chunk& chunk : chunks) {
        if (!chunk.data) {
            view::parse_chunk(parser, chunk.bytes, pieces);
            // Ended after each template chunk, not once at the close, so a chunk is parsed to its
            // end before data is added behind it.
            view::parse_end(parser, pieces);
            continue;
        }
        std::string_view rest = chunk.bytes;
        // Splits data at line feeds, which need pieces of their own: "AB\nC" gives text AB, a line
        // end, then text C. Empty stretches give no text piece.
        while (!rest.empty()) {
            const std::size_t feed = rest.find('\n');
            const std::string_view text = rest.substr(0, feed);
            if (!text.empty()) pieces.push_back({view::Piece::Kind::text, parser.current, std::string(text)});
            if (feed == std::string_view::npos) break;
            pieces.push_back({view::Piece::Kind::line_end, parser.current, {}});
            rest.remove_prefix(feed + 1);
        }
    }
    return pieces;
}

// An odd blank goes to the right: "Times On" in 21 columns gets 6 before and 7 after. Text wider
// than the column is returned uncut.
std::string centred(std::string_view text, int width) {
    const int n = static_cast<int>(text.size());
    std::string out(static_cast<std::size_t>(std::max(0, (width - n) / 2)), ' ');
    out += text;
    out.append(static_cast<std::size_t>(std::max(0, width - static_cast<int>(out.size()))), ' ');
    return out;
}

std::string_view value_heading(RankBy rank_by) {
    switch (rank_by) {
        case RankBy::bytes_uploaded: return "Bytes Uploaded";
        // Zero-byte uploaders are ranked by what they downloaded, so they share that heading.
        case RankBy::bytes_downloaded: case RankBy::zero_byte_uploaders: return "Bytes Downloaded";
        case RankBy::times_on: return "Times On";
        case RankBy::files_uploaded: return "Files Uploaded";
        case RankBy::files_downloaded: return "Files Downloaded";
        case RankBy::upload_ratio: return "Upload Ratio";
        case RankBy::last_on: return "Last On";
    }
    return {};
}

// The empty macro is what makes expand_part take the text.
TemplatePiece text_piece(std::string text) { return {std::move(text), std::nullopt}; }

TemplatePiece macro_piece(Macro macro, int width, bool right) {
    MacroUse use;
    use.macro = macro;
    use.width = width;
    use.right = right;
    return {{}, use};
}

// Hundredths become a fraction (150 gives 1.5), and a last_on of 0 or less, which is no date,
// becomes null. Other values stay whole numbers.
nlohmann::ordered_json json_value(RankBy rank_by, std::int64_t value) {
    if (rank_by == RankBy::upload_ratio) return static_cast<double>(value) / 100.0;
    if (rank_by == RankBy::last_on) return value > 0 ? nlohmann::ordered_json(iso_date(value)) : nullptr;
    return value;
}

// JSON text must be UTF-8, and the library's dump throws on bytes that are not, so code page 437
// text has to pass through here.
std::string json_text(std::string_view cp437) { return cp437_text_to_utf8(trimmed(cp437)); }

}  // namespace

std::string decimal_text(std::int64_t value, bool thousands) {
    std::string digits = std::to_string(value);
    if (!thousands) return digits;
    // The sign is not counted as a digit; otherwise -123 would become "-,123".
    const std::size_t sign = digits.front() == '-' ? 1 : 0;
    // Goes from right to left so that an insertion leaves the positions still to come unmoved:
    // 1234567 becomes 1234,567 and then 1,234,567.
    for (std::size_t at = digits.size(); at > sign + 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

std::string abbreviated_bytes(std::int64_t value, bool thousands) {
    static constexpr std::array<std::string_view, 5> units = {"B", "KB", "MB", "GB", "TB"};
    // Negative values leave here too, so the unsigned arithmetic below sees nothing under 1024.
    if (value < 1024) return decimal_text(value, thousands) + " B";
    // The unit whose tenths, rounded, stay below 1024.0: 1023.96 KB is 1.0 MB.
    std::size_t unit = 1;
    // Twenty times a large 64-bit value does not fit in 64 bits.
    __extension__ using Wide = unsigned __int128;
    Wide tenths = 0;
    for (;; ++unit) {
        const Wide scale = Wide{1} << (10 * unit);
        // Tenths rounded half up, by taking twentieths, adding one and halving: 1536 bytes give 30
        // twentieths, then 15 tenths, "1.5 KB".
        tenths = (Wide(static_cast<std::uint64_t>(value)) * 20 / scale + 1) / 2;
        // 10240 tenths are 1024.0, which moves on to the next unit. TB is the last one, so larger
        // values stay there and may pass 1024.
        if (tenths < 10240 || unit + 1 == units.size()) break;
    }
    return decimal_text(static_cast<std::int64_t>(tenths / 10), thousands) + "." +
           static_cast<char>('0' + static_cast<int>(tenths % 10)) + " " + std::string(units[unit]);
}

std::string macro_text(const MacroUse& use, const ReportData& data, const ReportRow* row) {
    std::string text = unpadded_text(use, data, row);
    // Width 0 means the text is written as it is. Widths count bytes, which are also columns in
    // code page 437.
    const auto width = static_cast<std::size_t>(use.width);
    if (width == 0 || text.size() == width) return text;
    // A number is never cut: a wider one is written whole, as in the four reports.
    if (text.size() > width) {
        // Names, cities, titles and dates lose their end here, which keeps the columns after them
        // in line.
        if (!is_number(use, data.rank_by)) text.resize(width);
        return text;
    }
    if (use.right) text.insert(0, width - text.size(), ' ');
    else text.append(width - text.size(), ' ');
    return text;
}

// The heading widths and the row's macros must agree: 4 is the rank's 3 and a blank, followed by
// 25, 24 and 21. Change one and the other has to follow, or the bars no longer line up.
ReportTemplate builtin_template(const ReportSettings& settings, RankBy rank_by, std::string_view title) {
    const std::string value_column = centred(value_heading(rank_by), 21);
    const ReportLayout layout{{
        {4, "  # ", ColumnSource::rank},
        {25, "          Name           ", ColumnSource::user_name},
        {24, "      Calling From      ", ColumnSource::city},
        {21, value_column, ColumnSource::ranked_value},
    }};
    const std::string& frame = settings.frame_color;
    const std::string& data = settings.data_color;
    // B3 is the thin upright bar of code page 437 and BA below the double one. Each is drawn in
    // the frame's colour, and here the data's colour is set again for the next column.
    const std::string gap = frame + "\xB3" + data;
    ReportTemplate built;
    built.header.push_back(
        text_piece(settings.report_prefix + report_header_text(settings, layout, title, settings.board_name)));
    // A rank of 1000 or more is wider than its 3 columns and, being a number, is written whole,
    // which pushes the rest of that row to the right.
    built.row = {
        text_piece(frame + "\xBA" + data), macro_piece(Macro::rank, 3, true), text_piece(" " + gap),
        macro_piece(Macro::name, 25, false), text_piece(gap),
        macro_piece(Macro::city, 24, false), text_piece(gap),
        macro_piece(Macro::value, 21, true),
        text_piece(frame + "\xBA" + settings.line_end_code + "\n"),
    };
    built.footer.push_back(text_piece(report_footer_text(settings, layout)));
    return built;
}

std::string render_report(OutputFormat format, const ReportTemplate& report_template, const ReportData& data,
                          std::string_view name, std::string_view sauce_date) {
    // The format plays no part in the expansion; the cases below differ in how they treat the
    // chunks.
    const std::vector<Chunk> chunks = expand(report_template, data);
    std::string out;
    switch (format) {
        case OutputFormat::pcboard: {
            // The colour codes stay in the text as written, so template and data are simply
            // joined.
            std::string text;
            for (const Chunk& chunk : chunks) text += chunk.bytes;
            return stored_form(text);
        }
        case OutputFormat::ansi: {
            // The renderer keeps its state from piece to piece, so the tail must be asked for
            // after the last one.
            view::AnsiRenderer renderer;
            for (const view::Piece& piece : screen_pieces(chunks)) view::render_ansi(renderer, piece, out);
            return out + view::ansi_tail(renderer, name, sauce_date);
        }
        case OutputFormat::utf8: {
            view::TextRenderer renderer;
            renderer.colors = false;
            for (const view::Piece& piece : screen_pieces(chunks)) view::render_text(renderer, piece, out);
            return out + view::text_tail(renderer);
        }
        // Gives an empty string: the JSON form comes from report_json.
        case OutputFormat::json:
            break;
    }
    return out;
}

std::string report_json(const ReportData& data, std::string_view program) {
    using Json = nlohmann::ordered_json;
    const ClockTime& t = data.generated;
    // The sign is written apart from the digits, since dividing a negative offset would put a
    // minus in both parts. An offset of -90 gives "-01:30".
    const int offset = std::abs(t.utc_offset_minutes);
    char generated[40];
    std::snprintf(generated, sizeof generated, "%sT%02d:%02d:%02d%c%02d:%02d", iso_date(t.date).c_str(), t.hour,
                  t.minute, t.second, t.utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
    // The ordered type keeps keys as they are added, so the order here is the order in the output.
    Json report = {
        {"format", 1},
        {"program", std::string(program)},
        {"board", json_text(data.board_name)},
        {"generated", generated},
        {"title", json_text(data.title)},
        {"rank_by", std::string(rank_by_name(data.rank_by))},
        {"order", std::string(order_name(data.order))},
    };
    if (data.since) report["since"] = iso_date(*data.since);
    Json rows = Json::array();
    for (const ReportRow& row : data.rows) {
        const UserRecord& f = row.fields;
        const std::int64_t last_on = last_on_value(f.last_on_date.data());
        // Counts and byte totals go in as plain numbers, untouched by a template's thousands or
        // abbreviate settings.
        Json entry = {
            {"rank", row.rank},
            {"record", row.record_number},
            {"name", json_text(field_text(f.user_name))},
            {"city", json_text(field_text(f.city))},
            {"value", json_value(data.rank_by, row.value)},
            {"times_on", word_to_long(f.times_on.data())},
            {"files_uploaded", word_to_long(f.upload_count.data())},
            {"files_downloaded", word_to_long(f.download_count.data())},
            {"bytes_uploaded", mbf_to_long(f.bytes_uploaded.data())},
            {"bytes_downloaded", mbf_to_long(f.bytes_downloaded.data())},
            {"last_on", last_on > 0 ? Json(iso_date(last_on)) : Json(nullptr)},
        };
        if (row.move) {
            const RowMove& move = *row.move;
            // A newcomer gets the string "new", other rows a signed number: 3 up is 3, 2 down is
            // -2, the same place is 0. A reader must accept both types.
            if (move.kind == RowMove::Kind::new_entry) entry["move"] = "new";
            else entry["move"] = move.kind == RowMove::Kind::up ? move.places : move.kind == RowMove::Kind::down ? -move.places : 0;
        }
        rows.push_back(std::move(entry));
    }
    report["rows"] = std::move(rows);
    return report.dump(2) + "\n";
}

}  // namespace zental
