// Reports of one's own: the reports file and templates, parsed from any
// bytes. A reports file that is taken holds only values in their ranges; a
// fault names a line. A template that is taken fills in every format; a
// fault names a line and a column.
//
// Input: byte 0 even, the rest is a reports file; odd, a template.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "custom/report_output.h"
#include "custom/report_template.h"
#include "custom/reports_file.h"
#include "fuzz_check.h"

using namespace zental;

namespace {

void check_reports_file(std::string_view text) {
    const ParsedReportsFile parsed = parse_reports_file(text);
    if (!parsed.file) {
        FUZZ_CHECK(!parsed.error.words.empty());
        FUZZ_CHECK(parsed.error.line >= 0);
        return;
    }
    for (const ReportRequest& report : parsed.file->reports) {
        FUZZ_CHECK(!report.title.empty() && report.title.size() <= 77);
        FUZZ_CHECK(report.size >= 1 && report.size <= 999);
        FUZZ_CHECK(!report.output.empty());
        FUZZ_CHECK(report.leave_out_security_at_least >= 0 && report.leave_out_security_at_least <= 255);
        FUZZ_CHECK(report.min_times_on >= 0 && report.min_times_on <= 65535);
        FUZZ_CHECK(report.period == Period::all || parsed.file->history);
        FUZZ_CHECK(report.line >= 1);
    }
}

void check_template(std::string_view text) {
    const ParsedTemplate parsed = parse_template(text);
    if (!parsed.parsed) {
        FUZZ_CHECK(parsed.error.line >= 1 && parsed.error.column >= 1);
        FUZZ_CHECK(!parsed.error.words.empty());
        return;
    }
    ReportData data;
    data.board_name = "Board @X1F@NAME@";
    data.title = "Title";
    data.generated = {{2026, 12, 25}, 10, 0, 0, 60};
    ReportRow row;
    row.rank = 1;
    row.record_number = 2;
    row.value = 12345;
    row.move = RowMove{RowMove::Kind::up, 3};
    data.rows = {row, row};
    for (RankBy rank_by : {RankBy::bytes_uploaded, RankBy::times_on, RankBy::upload_ratio, RankBy::last_on}) {
        data.rank_by = rank_by;
        if (check_template(*parsed.parsed, rank_by)) continue;
        for (OutputFormat format : {OutputFormat::pcboard, OutputFormat::ansi, OutputFormat::utf8}) {
            const std::string once = render_report(format, *parsed.parsed, data, "R", "20261225");
            FUZZ_CHECK(once == render_report(format, *parsed.parsed, data, "R", "20261225"));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) check_reports_file(text);
    else check_template(text);
    return 0;
}
