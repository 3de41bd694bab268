#include "bulletin/reports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "console/status_screen.h"

namespace zental {

namespace {

struct RuleBytes {
    char left;
    char fill;
    char junction;
    char right;
};

constexpr RuleBytes upper_rule_bytes{'\xC7', '\xC4', '\xC2', '\xB6'};
constexpr RuleBytes middle_rule_bytes{'\xC7', '\xC4', '\xC5', '\xB6'};
constexpr RuleBytes lower_rule_bytes{'\xC8', '\xCD', '\xCF', '\xBC'};

constexpr std::string_view double_vertical = "\xBA";
constexpr std::string_view single_vertical = "\xB3";
constexpr std::string_view line_end = "\n";

struct ReportKind {
    bool Settings::*excluded;
    const RankingTable Rankings::*ranking;
    const ReportLayout& (*layout)();
    std::string_view title_suffix;
    std::string_view status_message;
};

const std::array<ReportKind, 4> report_kinds{{
    {&Settings::exclude_uploaders, &Rankings::uploaders, bytes_layout,
     " Most Active Uploaders (sorted by bytes uploaded)", "Writing Top Uploaders Report."},
    {&Settings::exclude_downloaders, &Rankings::downloaders, bytes_layout,
     " Most Active Downloaders (sorted by bytes downloaded)", "Writing Top Downloaders Report."},
    {&Settings::exclude_zero_uploaders, &Rankings::zero_uploaders, bytes_layout,
     " Most Active Zero Byte Uploaders (sorted by bytes downloaded)", "Writing Top Zero Byte Uploaders Report."},
    {&Settings::exclude_callers, &Rankings::callers, callers_layout,
     " Most Active Callers (sorted by bytes number of times on)", "Writing Top Callers Report."},
}};

std::string rule(const ReportLayout& layout, const RuleBytes& bytes) {
    std::string text(1, bytes.left);
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        if (i > 0) text += bytes.junction;
        text.append(static_cast<std::size_t>(layout.columns[i].width), bytes.fill);
    }
    text += bytes.right;
    return text;
}

void write_spaces(BulletinFile& bulletin, int count) {
    static const std::string spaces(80, ' ');
    while (count > 0) {
        const int piece = std::min(count, static_cast<int>(spaces.size()));
        bulletin_write(bulletin, std::string_view(spaces).substr(0, static_cast<std::size_t>(piece)));
        count -= piece;
    }
}

void write_rule_line(BulletinFile& bulletin, const Settings& settings, const std::string& rule_text) {
    bulletin_write(bulletin, settings.frame_color);
    bulletin_write(bulletin, rule_text);
    bulletin_write(bulletin, settings.line_end_code);
    bulletin_write(bulletin, line_end);
}

// A text centred between the two double borders, 77 columns inside.
void write_centred_line(BulletinFile& bulletin, const Settings& settings, std::string_view text) {
    const int n = static_cast<int>(text.size());
    bulletin_write(bulletin, settings.frame_color);
    bulletin_write(bulletin, double_vertical);
    bulletin_write(bulletin, settings.title_color);
    write_spaces(bulletin, std::max(0, (77 - n) / 2));
    bulletin_write(bulletin, text);
    write_spaces(bulletin, std::max(0, (78 - n) / 2));
    bulletin_write(bulletin, settings.frame_color);
    bulletin_write(bulletin, double_vertical);
    bulletin_write(bulletin, settings.line_end_code);
    bulletin_write(bulletin, line_end);
}

std::string_view as_text(const std::uint8_t* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// Decimal, right-aligned in `width` columns; a wider number is written whole.
void append_number_field(std::string& out, std::int64_t value, int width) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    const int length = static_cast<int>(result.ptr - digits);
    if (width > length) out.append(static_cast<std::size_t>(width - length), ' ');
    out.append(digits, static_cast<std::size_t>(length));
}

void append_column(std::string& out, const UserRecord& record, const ReportColumn& column) {
    switch (column.source) {
        case ColumnSource::user_name:
            out.append(as_text(record.user_name.data(), record.user_name.size()));
            break;
        case ColumnSource::city:
            out.append(as_text(record.city.data(), record.city.size()));
            break;
        case ColumnSource::bytes_downloaded:
            append_number_field(out, mbf_to_long(record.bytes_downloaded.data()), column.width);
            break;
        case ColumnSource::bytes_uploaded:
            append_number_field(out, mbf_to_long(record.bytes_uploaded.data()), column.width);
            break;
        case ColumnSource::times_on:
            append_number_field(out, word_to_long(record.times_on.data()), column.width);
            break;
        case ColumnSource::download_count:
            append_number_field(out, word_to_long(record.download_count.data()), column.width);
            break;
        case ColumnSource::upload_count:
            append_number_field(out, word_to_long(record.upload_count.data()), column.width);
            break;
        case ColumnSource::last_on_date: {
            const auto& d = record.last_on_date;  // YYMMDD, copied as stored
            const char date[8] = {static_cast<char>(d[2]), static_cast<char>(d[3]), '-',
                                  static_cast<char>(d[4]), static_cast<char>(d[5]), '-',
                                  static_cast<char>(d[0]), static_cast<char>(d[1])};
            out.append(date, sizeof date);
            break;
        }
    }
}

// The ranked records of one report, read together just before its rows are
// written: in file order, each stretch of the file once.
struct RankedRecords {
    std::vector<RecordRead> records;  // distinct, by rising record number
    std::vector<std::size_t> of_slot; // slot -> index into records
};

RankedRecords read_ranked_records(UsersFile& users, const RankingTable& ranking, int slots) {
    // Record number and slot in one word: sorting them is sorting numbers.
    std::vector<std::uint64_t> order;
    order.reserve(static_cast<std::size_t>(slots));
    for (int i = 0; i < slots && ranking.keys[static_cast<std::size_t>(i)] >= 1; ++i) {
        const auto number = static_cast<std::uint32_t>(ranking.record_numbers[static_cast<std::size_t>(i)]);
        order.push_back((std::uint64_t{number} << 32) | static_cast<std::uint32_t>(i));
    }
    std::sort(order.begin(), order.end());
    RankedRecords ranked;
    ranked.records.reserve(order.size());
    ranked.of_slot.resize(order.size());
    for (const std::uint64_t entry : order) {
        const auto record_number = static_cast<std::int32_t>(entry >> 32);
        if (ranked.records.empty() || ranked.records.back().record_number != record_number) {
            RecordRead record;
            record.record_number = record_number;
            ranked.records.push_back(record);
        }
        ranked.of_slot[entry & 0xFFFFFFFFu] = ranked.records.size() - 1;
    }
    read_records(users, ranked.records);
    return ranked;
}

}  // namespace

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

void write_reports(Console& console, BulletinFile& bulletin, UsersFile& users, const Settings& settings,
                   const Rankings& rankings) {
    for (std::size_t k = 0; k < report_kinds.size(); ++k) {
        const ReportKind& kind = report_kinds[k];
        if (settings.*kind.excluded) continue;
        const ReportLayout& layout = kind.layout();
        const std::string title = std::to_string(settings.list_size) + std::string(kind.title_suffix);

        bulletin_write(bulletin, settings.report_prefix);
        write_report_header(bulletin, settings, layout, title, settings.board_name);
        write_report_rows(console, bulletin, users, settings, rankings.*kind.ranking, layout, kind.status_message);
        write_report_footer(bulletin, settings, layout);

        const bool later_enabled = std::any_of(report_kinds.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                               report_kinds.end(),
                                               [&](const ReportKind& later) { return !(settings.*later.excluded); });
        if (later_enabled) {
            bulletin_write(bulletin, settings.report_separator);
            bulletin_write(bulletin, line_end);
        }
        check_bulletin_written(console, bulletin);
    }
}

void write_report_header(BulletinFile& bulletin, const Settings& settings, const ReportLayout& layout,
                         std::string_view report_title, std::string_view board_name) {
    const int title_length = static_cast<int>(program_title.size());
    // H1: the title bar.
    bulletin_write(bulletin, settings.frame_color);
    bulletin_write(bulletin, "\xC9");
    bulletin_write(bulletin, std::string(static_cast<std::size_t>(std::max(0, (73 - title_length) / 2)), '\xCD'));
    bulletin_write(bulletin, settings.title_code);
    bulletin_write(bulletin, "[ ");
    bulletin_write(bulletin, program_title);
    bulletin_write(bulletin, " ]");
    bulletin_write(bulletin, settings.frame_color);
    bulletin_write(bulletin, std::string(static_cast<std::size_t>(std::max(0, (74 - title_length) / 2)), '\xCD'));
    bulletin_write(bulletin, "\xBB");
    bulletin_write(bulletin, settings.line_end_code);
    bulletin_write(bulletin, line_end);
    // H2, H3: board name and report title.
    write_centred_line(bulletin, settings, board_name);
    write_centred_line(bulletin, settings, report_title);
    // H4: upper rule.
    write_rule_line(bulletin, settings, rule(layout, upper_rule_bytes));
    // H5: headings.
    bulletin_write(bulletin, settings.frame_color);
    bulletin_write(bulletin, double_vertical);
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        if (i > 0) {
            bulletin_write(bulletin, settings.frame_color);
            bulletin_write(bulletin, single_vertical);
        }
        bulletin_write(bulletin, settings.heading_color);
        bulletin_write(bulletin, layout.columns[i].heading);
    }
    bulletin_write(bulletin, settings.frame_color);
    bulletin_write(bulletin, double_vertical);
    bulletin_write(bulletin, settings.line_end_code);
    bulletin_write(bulletin, line_end);
    // H6: middle rule.
    write_rule_line(bulletin, settings, rule(layout, middle_rule_bytes));
}

void write_report_footer(BulletinFile& bulletin, const Settings& settings, const ReportLayout& layout) {
    write_rule_line(bulletin, settings, rule(layout, lower_rule_bytes));
}

void write_report_rows(Console& console, BulletinFile& bulletin, UsersFile& users, const Settings& settings,
                       const RankingTable& ranking, const ReportLayout& layout, std::string_view status_message) {
    show_status(console, status_message);
    const int slots = std::clamp(settings.list_size, 0, ranking_capacity);
    const RankedRecords ranked = read_ranked_records(users, ranking, slots);
    // The pieces every row shares, joined once: a row is then a few appends.
    const std::string row_start = settings.frame_color + std::string(double_vertical) + settings.data_color;
    const std::string column_gap = settings.frame_color + std::string(single_vertical) + settings.data_color;
    const std::string row_end =
        settings.frame_color + std::string(double_vertical) + settings.line_end_code + std::string(line_end);
    std::string row;
    for (std::size_t slot = 0; slot < ranked.of_slot.size(); ++slot) {
        const RecordRead& read = ranked.records[ranked.of_slot[slot]];
        // A user whose record the board has cut off the file no longer exists.
        if (!read.present) continue;
        const std::int32_t record_number = read.record_number;
        const UserRecord& record = read.fields;
        show_progress(console, as_text(record.user_name.data(), record.user_name.size()), record_number);

        // The whole row at once: one pass turns its line feeds into CR LF.
        row.assign(row_start);
        for (std::size_t c = 0; c < layout.columns.size(); ++c) {
            if (c > 0) row += column_gap;
            append_column(row, record, layout.columns[c]);
        }
        row += row_end;
        bulletin_write(bulletin, row);
        check_bulletin_written(console, bulletin);
    }
}

void write_number_field(BulletinFile& bulletin, std::int64_t value, int width) {
    std::string field;
    append_number_field(field, value, width);
    bulletin_write(bulletin, field);
}

}  // namespace zental
