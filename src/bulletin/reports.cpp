// Placeholder: the reports are being built.
#include "bulletin/reports.h"

namespace zental {

const ReportLayout& bytes_layout() {
    static const ReportLayout layout{};
    return layout;
}
const ReportLayout& callers_layout() {
    static const ReportLayout layout{};
    return layout;
}
void write_reports(Console&, BulletinFile&, UsersFile&, const Settings&, const Rankings&) {}
void write_report_header(BulletinFile&, const Settings&, const ReportLayout&, std::string_view, std::string_view) {}
void write_report_footer(BulletinFile&, const Settings&, const ReportLayout&) {}
void write_report_rows(Console&, BulletinFile&, UsersFile&, const Settings&, const RankingTable&, const ReportLayout&,
                       std::string_view) {}
void write_number_field(BulletinFile&, std::int64_t, int) {}

}  // namespace zental
