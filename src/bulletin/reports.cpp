/*
 * Writes up to four framed ranking tables into the bulletin, each described by an entry in one
 * table of kinds. For every kind that is not excluded, write_reports sends a prefix, the header,
 * the rows and the footer in that order, and a separator if another enabled report follows. Header
 * and footer are built as ordinary strings with plain line ends. Rows take record numbers from the
 * ranking table, read those users again from the file, and are laid out through a raw pointer in
 * one buffer sized beforehand. That is why the room calculated for a column and the bytes put for
 * it must stay in step.
 */
#include "bulletin/reports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>


namespace zental {

namespace {

// Single bytes, so that rule() can repeat the fill by column width and one rule byte takes up one
// screen column.
struct RuleBytes {
    char left;
    char fill;
    char junction;
    char right;
};

// In code page 437 the junction tells where the column lines run: down from the upper rule,
// through the middle one, and up from the lower one, whose double fill closes the frame.
constexpr RuleBytes upper_rule_bytes{'\xC7', '\xC4', '\xC2', '\xB6'};
constexpr RuleBytes middle_rule_bytes{'\xC7', '\xC4', '\xC5', '\xB6'};
constexpr RuleBytes lower_rule_bytes{'\xC8', '\xCD', '\xCF', '\xBC'};

constexpr std::string_view double_vertical = "\xBA";
constexpr std::string_view single_vertical = "\xB3";
// Still a bare line feed: the row pieces carry it through stored_form before they go into the row
// buffer.
constexpr std::string_view line_end = "\n";

// Pointers to members let one loop serve all the reports: the same entry picks its exclude flag
// out of the settings and its table out of the rankings.
struct ReportKind {
    bool ReportSettings::*excluded;
    const RankingTable Rankings::*ranking;
    // A function and not a layout, so the layout is built when a report first asks for it and does
    // not depend on the order in which globals are initialised.
    const ReportLayout& (*layout)();
    // Starts with a space because the list size is put directly before it: size 10 gives "10 Most
    // Active Uploaders ...".
    std::string_view title_suffix;
    std::string_view status_message;
};

// The order here is the order in the bulletin, and write_reports looks at the entries after the
// current one to decide on a separator.
const std::array<ReportKind, 4> report_kinds{{
    {&ReportSettings::exclude_uploaders, &Rankings::uploaders, bytes_layout,
     " Most Active Uploaders (sorted by bytes uploaded)", "Writing Top Uploaders Report."},
    {&ReportSettings::exclude_downloaders, &Rankings::downloaders, bytes_layout,
     " Most Active Downloaders (sorted by bytes downloaded)", "Writing Top Downloaders Report."},
    {&ReportSettings::exclude_zero_uploaders, &Rankings::zero_uploaders, bytes_layout,
     " Most Active Zero Byte Uploaders (sorted by bytes downloaded)", "Writing Top Zero Byte Uploaders Report."},
    {&ReportSettings::exclude_callers, &Rankings::callers, callers_layout,
     " Most Active Callers (sorted by bytes number of times on)", "Writing Top Callers Report."},
}};

// The widths and junctions of a layout must add up to the 77 columns that the title lines have
// inside their borders. For bytes_layout that is 25+24+10+10+4 = 73 plus 4 junctions, for
// callers_layout 72 plus 5.
std::string rule(const ReportLayout& layout, const RuleBytes& bytes) {
    std::string text(1, bytes.left);
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        if (i > 0) text += bytes.junction;
        text.append(static_cast<std::size_t>(layout.columns[i].width), bytes.fill);
    }
    text += bytes.right;
    return text;
}

void put_rule_line(std::string& out, const ReportSettings& settings, const std::string& rule_text) {
    out += settings.frame_color;
    out += rule_text;
    out += settings.line_end_code;
    out += line_end;
}

// A text centred between the two double borders, 77 columns inside.
void put_centred_line(std::string& out, const ReportSettings& settings, std::string_view text) {
    // Signed, so that a text longer than the line gives a negative padding that max() turns into
    // 0; an unsigned difference would wrap to a huge count.
    const int n = static_cast<int>(text.size());
    out += settings.frame_color;
    out += double_vertical;
    out += settings.title_color;
    // The two halves round differently so that they always fill the line: 10 characters get 33
    // spaces before and 34 after, 77 in all. A text over 77 is not cut and pushes the right border
    // out.
    out.append(static_cast<std::size_t>(std::max(0, (77 - n) / 2)), ' ');
    out += text;
    out.append(static_cast<std::size_t>(std::max(0, (78 - n) / 2)), ' ');
    out += settings.frame_color;
    out += double_vertical;
    out += settings.line_end_code;
    out += line_end;
}

// A view into the record's own bytes, without a copy: it must not outlive the record.
std::string_view as_text(const std::uint8_t* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// A row is put together at a pointer into a buffer that has room for the
// longest row (RowPieces::room): no check or call per piece.

char* put_stored(char* out, const std::string& stored) {
    std::memcpy(out, stored.data(), stored.size());
    return out + stored.size();
}

// A field's bytes as stored: a line feed in a record reaches the file as CR LF.
char* put_text(char* out, const std::uint8_t* bytes, std::size_t size) {
    // Without a line feed the field goes over in one copy; the loop below is needed only when the
    // output grows.
    if (std::memchr(bytes, '\n', size) == nullptr) {
        std::memcpy(out, bytes, size);
        return out + size;
    }
    for (std::size_t i = 0; i < size; ++i) {
        // Rows skip the conversion that stored_form gives the fixed pieces, so the carriage return
        // has to be added here. Each line feed makes the field one byte longer, up to twice its
        // size.
        if (bytes[i] == '\n') *out++ = '\r';
        *out++ = static_cast<char>(bytes[i]);
    }
    return out;
}

}  // namespace

// No call, the spaces in two stores and the digits two at a time from the
// last (column_room leaves room for them).
char* put_number(char* out, std::int64_t value, int width) {
    // The two digits of v stand at 2v and 2v+1: 47 is found at 94 and 95.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // 10, 100, ... 10^19: a number of n digits is below the nth.
    static constexpr auto tens = [] {
        // Stops at 10^19, the largest power of ten that fits in 64 unsigned bits; one more step
        // would overflow.
        std::array<std::uint64_t, 19> powers{};
        std::uint64_t power = 1;
        for (auto& p : powers) p = power *= 10;
        return powers;
    }();
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude has no
    // signed counterpart.
    std::uint64_t rest = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Starts at 1 so that zero still takes a digit.
    int length = 1;
    while (length < 20 && rest >= tens[static_cast<std::size_t>(length - 1)]) ++length;
    // The sign counts towards the field, so -1234 needs 5 columns. In a width of 4 the field grows
    // to 5 instead of losing a digit.
    const int field = std::max(width, length + (negative ? 1 : 0));
    // Always 20 bytes, even for a field of 4: the surplus spaces lie past the returned end and the
    // next piece overwrites them. Pieces must therefore be put from left to right, and the buffer
    // needs 20 bytes from here.
    std::memset(out, ' ', 20);
    char* at = out + field;
    // Fills backwards from the end of the field: 12345 puts "45", then "23", and leaves 1 for the
    // single digit below.
    while (rest >= 100) {
        const auto pair = static_cast<std::size_t>(rest % 100) * 2;
        rest /= 100;
        *--at = pairs[pair + 1];
        *--at = pairs[pair];
    }
    if (rest >= 10) {
        *--at = pairs[rest * 2 + 1];
        *--at = pairs[rest * 2];
    } else {
        *--at = static_cast<char>('0' + rest);
    }
    if (negative) *--at = '-';
    return out + field;
}

namespace {

// Returns the position after the column, where the caller puts the next piece. What a case can
// write here must stay within column_room, since nothing checks the buffer's end.
char* put_column(char* out, const UserRecord& record, const ReportColumn& column) {
    switch (column.source) {
        case ColumnSource::user_name:
            return put_text(out, record.user_name.data(), record.user_name.size());
        case ColumnSource::city:
            return put_text(out, record.city.data(), record.city.size());
        case ColumnSource::bytes_downloaded:
            return put_number(out, mbf_to_long(record.bytes_downloaded.data()), column.width);
        case ColumnSource::bytes_uploaded:
            return put_number(out, mbf_to_long(record.bytes_uploaded.data()), column.width);
        case ColumnSource::times_on:
            return put_number(out, word_to_long(record.times_on.data()), column.width);
        case ColumnSource::download_count:
            return put_number(out, word_to_long(record.download_count.data()), column.width);
        case ColumnSource::upload_count:
            return put_number(out, word_to_long(record.upload_count.data()), column.width);
        case ColumnSource::rank:
        case ColumnSource::ranked_value:
            return out;  // the reports of one's own fill these through their templates
        case ColumnSource::last_on_date: {
            const auto& d = record.last_on_date;  // YYMMDD, copied as stored
            // "930215" becomes "02-15-93". It goes through put_text like the other texts, so a
            // stray line feed in the date is expanded too.
            const std::uint8_t date[8] = {d[2], d[3], '-', d[4], d[5], '-', d[0], d[1]};
            return put_text(out, date, sizeof date);
        }
    }
    return out;
}

// The most bytes put_column can put for the column: every byte of a text
// a line feed, or a number of 19 digits.
std::size_t column_room(const ReportColumn& column) {
    switch (column.source) {
        case ColumnSource::user_name:
            // Twice the field's size, as put_text may double every byte; a change to a field's
            // length has to be followed here.
            return 2 * 25;
        case ColumnSource::city:
            return 2 * 24;
        case ColumnSource::last_on_date:
            return 2 * 8;
        default:
            // At least 20 even for narrow columns, because put_number blanks 20 bytes whatever the
            // width, and a 19-digit number with its sign needs as many.
            return static_cast<std::size_t>(std::max(column.width, 20));
    }
}

// The fixed pieces of a report's rows in their stored form.
struct RowPieces {
    std::string start;  // the left border and the data colour
    std::string gap;    // between two columns
    std::string end;    // the right border and the line end
    // Bytes for the longest possible row, borders, gaps and colour codes included.
    std::size_t room = 0;
};

// Done once per report, since the colours and the layout do not change between rows.
RowPieces row_pieces(const ReportSettings& settings, const ReportLayout& layout) {
    RowPieces pieces;
    pieces.start = stored_form(settings.frame_color + std::string(double_vertical) + settings.data_color);
    pieces.gap = stored_form(settings.frame_color + std::string(single_vertical) + settings.data_color);
    pieces.end = stored_form(settings.frame_color + std::string(double_vertical) + settings.line_end_code +
                             std::string(line_end));
    pieces.room = pieces.start.size() + pieces.end.size();
    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
        // The first column has no gap before it, matching the loop in write_report_rows.
        pieces.room += column_room(layout.columns[c]) + (c > 0 ? pieces.gap.size() : 0);
    }
    return pieces;
}

// The ranked records of one report in rank order, read together just before
// its rows are written.
std::vector<RecordRead> read_ranked_records(RowSource rows, const RankingTable& ranking, int slots) {
    std::vector<RecordRead> records;
    records.reserve(static_cast<std::size_t>(slots));
    // The first key below 1 ends the list, so slots after it are not looked at. The caller must
    // keep slots within the table, as the index is not checked here.
    for (int i = 0; i < slots && ranking.keys[static_cast<std::size_t>(i)] >= 1; ++i) {
        RecordRead record;
        record.record_number = ranking.record_numbers[static_cast<std::size_t>(i)];
        records.push_back(record);
    }
    // One call for the whole list; the rows later rely on the present flag and the fields of each
    // entry.
    read_records(rows.users, rows.window, records);
    return records;
}

}  // namespace

// The static local lives until the program ends, so callers may keep the reference. Each heading
// is padded by hand to exactly its column's width, because the header appends it unpadded.
const ReportLayout& bytes_layout() {
    static const ReportLayout layout{{
        {25, "          Name           ", ColumnSource::user_name},
        {24, "      Calling From      ", ColumnSource::city},
        {10, " Bytes DL ", ColumnSource::bytes_downloaded},
        {10, " Bytes UL ", ColumnSource::bytes_uploaded},
        {4, "# On", ColumnSource::times_on},
    }};
    return layout;
}

const ReportLayout& callers_layout() {
    static const ReportLayout layout{{
        {25, "          Name           ", ColumnSource::user_name},
        {24, "      Calling From      ", ColumnSource::city},
        {5, "# On ", ColumnSource::times_on},
        {5, " DL  ", ColumnSource::download_count},
        {5, " UL  ", ColumnSource::upload_count},
        {8, "Last On ", ColumnSource::last_on_date},
    }};
    return layout;
}

std::optional<FileFailure> write_reports(BulletinFile& bulletin, RowSource rows, const ReportSettings& settings,
                                         const Rankings& rankings, const Progress& progress) {
    for (std::size_t k = 0; k < report_kinds.size(); ++k) {
        const ReportKind& kind = report_kinds[k];
        // An excluded report leaves no trace: neither prefix nor separator is written for it.
        if (settings.*kind.excluded) continue;
        const ReportLayout& layout = kind.layout();
        const std::string title = std::to_string(settings.list_size) + std::string(kind.title_suffix);

        bulletin_write(bulletin, settings.report_prefix);
        write_report_header(bulletin, settings, layout, title, settings.board_name);
        // A failure here returns at once, so the footer and the later reports are not written.
        if (auto failure = write_report_rows(bulletin, rows, settings, rankings.*kind.ranking, layout,
                                             kind.status_message, progress)) {
            return failure;
        }
        write_report_footer(bulletin, settings, layout);

        // Looks past excluded reports: with only uploaders and callers enabled, the separator
        // follows uploaders although two excluded kinds lie between, and none follows callers.
        const bool later_enabled = std::any_of(report_kinds.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                               report_kinds.end(),
                                               [&](const ReportKind& later) { return !(settings.*later.excluded); });
        if (later_enabled) {
            bulletin_write(bulletin, settings.report_separator);
            bulletin_write(bulletin, line_end);
        }
        // Catches a failure from the footer or the separator, which were written after the last
        // check made for the rows.
        if (auto failure = check_bulletin_written(bulletin)) return failure;
    }
    return std::nullopt;
}

// Builds the text without touching the bulletin. The board name and the titles go in whole, so an
// overlong one widens its line.
std::string report_header_text(const ReportSettings& settings, const ReportLayout& layout, std::string_view report_title,
                               std::string_view board_name) {
    const std::string_view program_title = settings.program_title;
    const int title_length = static_cast<int>(program_title.size());
    std::string out;
    // H1: the title bar.
    out += settings.frame_color;
    out += '\xC9';
    // The brackets and their spaces take 4 of the 77 inner columns, leaving 73 to share. A title
    // of 20 gets 26 bars before and 27 after: 26+4+20+27 = 77.
    out.append(static_cast<std::size_t>(std::max(0, (73 - title_length) / 2)), '\xCD');
    out += settings.title_code;
    out += "[ ";
    out += program_title;
    out += " ]";
    out += settings.frame_color;
    out.append(static_cast<std::size_t>(std::max(0, (74 - title_length) / 2)), '\xCD');
    out += '\xBB';
    out += settings.line_end_code;
    out += line_end;
    // H2, H3: board name and report title.
    put_centred_line(out, settings, board_name);
    put_centred_line(out, settings, report_title);
    // H4: upper rule.
    put_rule_line(out, settings, rule(layout, upper_rule_bytes));
    // H5: headings.
    out += settings.frame_color;
    out += double_vertical;
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        if (i > 0) {
            out += settings.frame_color;
            out += single_vertical;
        }
        // Set again for every column, since the separator before it switched to the frame colour.
        out += settings.heading_color;
        out += layout.columns[i].heading;
    }
    out += settings.frame_color;
    out += double_vertical;
    out += settings.line_end_code;
    out += line_end;
    // H6: middle rule.
    put_rule_line(out, settings, rule(layout, middle_rule_bytes));
    return out;
}

std::string report_footer_text(const ReportSettings& settings, const ReportLayout& layout) {
    std::string out;
    put_rule_line(out, settings, rule(layout, lower_rule_bytes));
    return out;
}

// Reports no failure itself: the caller learns of one from the next check_bulletin_written.
void write_report_header(BulletinFile& bulletin, const ReportSettings& settings, const ReportLayout& layout,
                         std::string_view report_title, std::string_view board_name) {
    bulletin_write(bulletin, report_header_text(settings, layout, report_title, board_name));
}

void write_report_footer(BulletinFile& bulletin, const ReportSettings& settings, const ReportLayout& layout) {
    bulletin_write(bulletin, report_footer_text(settings, layout));
}

// With no ranked users, or a list size of 0, nothing is written here and the report consists of
// its header and footer.
std::optional<FileFailure> write_report_rows(BulletinFile& bulletin, RowSource rows, const ReportSettings& settings,
                                             const RankingTable& ranking, const ReportLayout& layout,
                                             std::string_view status_message, const Progress& progress) {
    show_status(progress, status_message);
    // Keeps the slots inside the ranking arrays and stops a negative size from turning into a huge
    // reservation.
    const int slots = std::clamp(settings.list_size, 0, ranking_capacity);
    const std::vector<RecordRead> records = read_ranked_records(rows, ranking, slots);
    // The pieces every row shares, in their stored form once: a row is then
    // put together as the file stores it and goes in without another pass.
    const RowPieces pieces = row_pieces(settings, layout);
    // One buffer for all rows, each written over the one before. Bytes left from a longer row do
    // no harm, because only the part up to out is passed on.
    std::string row(pieces.room, '\0');
    for (const RecordRead& read : records) {
        // A user whose record the board has cut off the file no longer exists.
        if (!read.present) continue;
        const UserRecord& record = read.fields;
        show_record(progress, as_text(record.user_name.data(), record.user_name.size()), read.record_number);

        char* out = put_stored(row.data(), pieces.start);
        for (std::size_t c = 0; c < layout.columns.size(); ++c) {
            if (c > 0) out = put_stored(out, pieces.gap);
            out = put_column(out, record, layout.columns[c]);
        }
        out = put_stored(out, pieces.end);
        bulletin_write_stored(bulletin, std::string_view(row.data(), static_cast<std::size_t>(out - row.data())));
        // Checked after every row, so a long list stops at the first failure.
        if (auto failure = check_bulletin_written(bulletin)) return failure;
    }
    return std::nullopt;
}

}  // namespace zental
