/*
 * Loads the reports file with its templates, reads the ranked users' records again, and renders
 * and writes each report. load_own_reports comes first and refuses paths that clash before
 * anything is written; read_own_rows then gathers records and names, and write_own_reports turns
 * them into files. The lists are matched by position: element r of the rankings, the rows and the
 * `since` dates belongs to report r, and within a report the records keep the order of its
 * ranking. Faults end the run through fail_on_screen, so the code after such a call counts on it
 * not returning.
 */
#include "run/own_reports.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "custom/report_output.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "platform/process.h"
#include "render/view.h"
#include "run/diagnostics.h"
#include "run/names.h"
#include "run/screen_progress.h"

namespace zental {
namespace {

// The short words for the screen; each goes to fail_on_screen together with a longer line that
// names the file and the reason.
constexpr std::string_view reports_open_failed = "Could not open reports file.";
constexpr std::string_view reports_wrong = "Error in reports file.";
constexpr std::string_view template_open_failed = "Could not open report template.";
constexpr std::string_view template_wrong = "Error in report template.";

// Files of one's own are small; a larger one is not a reports file or a
// template at all.
constexpr std::int64_t largest_text = std::int64_t{16} << 20;

// The whole text of a file to read, or the system's reason why not.
std::optional<std::string> read_text(const std::string& path, std::string& reason) {
    const auto fd = platform::open_read_only(path, &reason);
    if (!fd) return std::nullopt;
    std::string text;
    char chunk[65536];
    // Reads until the end instead of asking for a length, so the limit holds for what really
    // arrives, even from something that has no fixed size. Exactly 16 MiB is still accepted, and
    // the text never grows more than one chunk beyond that.
    for (;;) {
        const std::int64_t got = platform::read_some(*fd, chunk, sizeof chunk);
        if (got < 0) {
            // What was read so far is dropped: half a reports file could still parse, with some of
            // its reports missing.
            reason = "cannot be read";
            platform::close_file(*fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (static_cast<std::int64_t>(text.size()) > largest_text) {
            reason = "larger than 16 MiB";
            platform::close_file(*fd);
            return std::nullopt;
        }
    }
    platform::close_file(*fd);
    return text;
}

std::string message_path(const std::string& path, const std::string& written) {
    // Falls back to the words the user wrote when the path could not be resolved or came out
    // different, so that the message shows a name found in the user's own file. Control bytes are
    // escaped, as the text ends up on a screen.
    if (path.empty() || path != written) return escape_control_bytes(written);
    return platform::display_path(path_for_message(path, platform::current_directory()));
}

// A file as two names of it compare: the path made absolute with "." and
// ".." and the links on it taken out (so that two names of a file not made
// yet, through a folder's link or a link to nowhere, compare equal; where the
// system takes names without regard to case, in one case), and what it is
// now when it exists.
struct FileKey {
    std::string name;
    // None when nothing exists at the path; then only the name can match.
    std::optional<platform::FileIdentity> identity;
};

FileKey file_key(const std::string& path, const std::string& current_directory) {
    const std::string absolute = platform::is_absolute_path(path) ? path : join_path(current_directory, path);
    // When links cannot be resolved the absolute path stands in, and lexically_normal still folds
    // it: /bbs/gen/../USERS becomes /bbs/USERS. A relative path is first put behind the current
    // directory, so "USERS" and its full path give the same name.
    const std::string full = platform::resolved_path(absolute).value_or(absolute);
    FileKey key{std::filesystem::path(full).lexically_normal().generic_string(), std::nullopt};
    if (platform::dos_paths_are_native()) {
        for (char& c : key.name) c = upper_ascii(c);
    }
    // Asked by the path as given. An empty answer leaves the identity out and is not a fault,
    // since an output often does not exist before its first run.
    const auto identities = platform::identities_of({}, {path});
    if (!identities.empty()) key.identity = identities.front();
    return key;
}

bool same_file(const FileKey& a, const FileKey& b) {
    // Either test is enough. The name finds files that do not exist yet, and the identity finds
    // one file under two names, such as a hard link. Two missing files are not equal merely
    // because neither has an identity.
    return a.name == b.name || (a.identity && b.identity && *a.identity == *b.identity);
}

// Checks and loads the reports one at a time, remembering the files of those before. The order of
// the fields matters: `bulletin` and `board_files` are initialised from `settings` and
// `current_directory`, which must stand above them. `outputs[i]` and `templates[i]` belong to the
// i-th report loaded.
struct Loader {
    Settings& settings;
    StatusScreen& screen;
    std::string file_path;  // for the messages
    std::string current_directory = platform::current_directory();
    FileKey bulletin = file_key(settings.bulletin_path, current_directory);
    std::vector<FileKey> board_files = {file_key(settings.users_path, current_directory),
                                        file_key(settings.pcboard_path, current_directory),
                                        file_key(settings.config_path, current_directory),
                                        file_key(settings.reports_path, current_directory)};
    std::vector<FileKey> outputs = {};    // per report loaded
    std::vector<FileKey> templates = {};  // per report loaded; no name for the built-in layout

    // Ends the run with a line of the reports file named. The callers carry on below a fault
    // without returning, using for instance a path just found empty, so this must never come back.
    [[noreturn]] void file_fault(const ReportsFileError& error) {
        fail_on_screen(screen, reports_wrong, escape_control_bytes(reports_file_message(file_path, error)));
    }

    // The history and the files beside it (its rankings, its lock, where a
    // damaged one is set aside) are zental's alone: none of the board's
    // files, the bulletin, an output or a template.
    void check_history(const std::string& written, int line) {
        const auto fault = [&](std::string words) { file_fault({line, std::move(words)}); };
        const std::string path = resolved_path(settings, written, true);
        if (path.empty()) fault("history \"" + written + "\" is " + unresolved_path_reason(settings, written));
        // The history itself, the names history_store.cpp derives from it, and the .new names. One
        // clash with any of them is enough to refuse the history, even if that file does not exist
        // today.
        for (const std::string& own_file : {path, path + ".RNK", path + ".LCK", path + ".new", path + ".bad",
                                            path + ".RNK.bad", path + ".RNK.new"}) {
            const FileKey key = file_key(own_file, current_directory);
            bool taken = same_file(key, bulletin);
            for (const FileKey& board_file : board_files) taken |= same_file(key, board_file);
            for (const FileKey& output : outputs) taken |= same_file(key, output);
            // A report with no template of its own has a blank key here, which stands for no file
            // and is passed over.
            for (const FileKey& template_file : templates) taken |= !template_file.name.empty() && same_file(key, template_file);
            if (taken) fault("history \"" + written + "\" would write over the board's files, the bulletin or a report's");
        }
    }

    // `before` holds the reports already loaded, in the same order as `outputs` and `templates`.
    // Comparing each new report with those is enough to cover every pair, as the later one of a
    // pair always meets the earlier.
    OwnReport load(const ReportRequest& request, const std::vector<OwnReport>& before) {
        OwnReport report;
        report.request = request;
        const auto fault = [&](std::string words) { file_fault({request.line, std::move(words)}); };
        report.output_path = resolved_path(settings, request.output, true);
        if (report.output_path.empty()) {
            fault("output \"" + request.output + "\" is " + unresolved_path_reason(settings, request.output));
        }
        // Every output is a file of its own: none of the board's, not the
        // bulletin, not another report's, no template.
        const FileKey output = file_key(report.output_path, current_directory);
        if (same_file(output, bulletin)) fault("output \"" + request.output + "\" is the bulletin");
        for (const FileKey& board_file : board_files) {
            if (same_file(output, board_file)) {
                fault("output \"" + request.output + "\" is one of the board's files or zental's own");
            }
        }
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (same_file(output, outputs[i])) {
                fault("output \"" + request.output + "\" is also the output of the report on line " +
                      std::to_string(before[i].request.line));
            }
            if (!before[i].template_path.empty() && same_file(output, templates[i])) {
                fault("output \"" + request.output + "\" is the template of the report on line " +
                      std::to_string(before[i].request.line));
            }
        }
        // Both lists grow before the early return below, so they stay as long as the list of
        // reports even when a report has no template. The blank key is filled in once the
        // template's path is known.
        outputs.push_back(output);
        templates.emplace_back();
        if (request.template_path.empty()) {
            // A json report is written from its data alone, so it keeps an empty layout.
            if (request.format != OutputFormat::json) {
                report.layout = builtin_template(report_settings(settings), request.rank_by, request.title);
            }
            return report;
        }
        if (request.format == OutputFormat::json) fault("a json report takes no template");
        report.template_path = resolved_path(settings, request.template_path, false);
        templates.back() = file_key(report.template_path, current_directory);
        if (same_file(templates.back(), output)) {
            fault("template \"" + request.template_path + "\" is the report's own output");
        }
        // Only outputs are compared here: two reports may share one template, as it is only read.
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (same_file(templates.back(), outputs[i])) {
                fault("template \"" + request.template_path + "\" is the output of the report on line " +
                      std::to_string(before[i].request.line));
            }
        }
        const std::string shown = message_path(report.template_path, request.template_path);
        std::string reason;
        const auto text = read_text(report.template_path, reason);
        if (!text) {
            fail_on_screen(screen, template_open_failed,
                           file_diagnostic("template", report.template_path, reason,
                                           report.template_path == request.template_path ? "" : request.template_path));
        }
        ParsedTemplate parsed = parse_template(*text);
        // Two kinds of fault meet here: a template that does not parse, and one that parses but
        // does not suit what this report ranks by. Both end in the same words on the screen, with
        // the details in the message.
        std::optional<TemplateError> error;
        if (!parsed.parsed) error = parsed.error;
        else error = check_template(*parsed.parsed, request.rank_by);
        if (error) fail_on_screen(screen, template_wrong, escape_control_bytes(template_message(shown, *error)));
        report.layout = std::move(*parsed.parsed);
        return report;
    }
};

// The record numbers of a ranking, read again as the file holds them now.
std::vector<RecordRead> records_of(const std::vector<Ranked>& ranked, RowSource rows) {
    std::vector<RecordRead> records;
    for (const Ranked& entry : ranked) {
        // One record for each ranked entry, in the same order, and none is taken out when the user
        // has gone. write_own_reports relies on this when it takes the value of records[i] from
        // ranked[r][i].
        RecordRead record;
        record.record_number = entry.record_number;
        records.push_back(record);
    }
    read_records(rows.users, rows.window, records);
    return records;
}

// Eight digits with leading zeros: 7 March 2024 gives 20240307.
std::string sauce_date(const platform::LocalTime& now) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", now.year, now.month, now.day);
    return date;
}

}  // namespace

OwnReports load_own_reports(Settings& settings, StatusScreen& screen) {
    OwnReports own;
    // No reports file was named, so the empty result makes the later steps do nothing.
    if (settings.reports_path_written.empty()) return own;
    Loader loader{settings, screen, message_path(settings.reports_path, settings.reports_path_written)};
    std::string reason;
    // An empty path beside a written one means that the name could not be resolved. Nothing is
    // opened then, and the reason is worked out below instead of coming from the system.
    const auto text = settings.reports_path.empty() ? std::nullopt : read_text(settings.reports_path, reason);
    if (!text) {
        if (settings.reports_path.empty()) reason = unresolved_path_reason(settings, settings.reports_path_written);
        fail_on_screen(screen, reports_open_failed,
                       file_diagnostic("reports file", settings.reports_path, reason,
                                       settings.reports_path == settings.reports_path_written
                                           ? ""
                                           : settings.reports_path_written));
    }
    ParsedReportsFile parsed = parse_reports_file(*text);
    if (!parsed.file) loader.file_fault(parsed.error);
    own.file = std::move(*parsed.file);
    // load sees only the reports before this one, as its result is added after it returns. The
    // first fault ends the run, so later reports are not looked at.
    for (const ReportRequest& request : own.file.reports) own.reports.push_back(loader.load(request, own.reports));
    // Has to follow the loop, because the history's files are compared with the outputs and
    // templates of all the reports.
    if (own.file.history) loader.check_history(*own.file.history, own.file.history_line);
    return own;
}

// `ranked` must have a list for each report. The records keep users who have gone, marked as not
// present, while the rankings leave them out; write_own_reports depends on both.
OwnRows read_own_rows(const OwnReports& own, const std::vector<std::vector<Ranked>>& ranked, RowSource rows) {
    OwnRows read;
    for (std::size_t r = 0; r < own.reports.size(); ++r) {
        read.records.push_back(records_of(ranked[r], rows));
        // The ranking goes by the output as written in the reports file. Moves are looked up by
        // that same text, so a report given another output name is a different report to the
        // history.
        history::ReportRanking ranking{own.reports[r].request.output, {}};
        // A user whose record the board has cut off the file no longer exists.
        for (const RecordRead& record : read.records.back())
            if (record.present) ranking.names.push_back(record.fields.user_name);
        read.rankings.push_back(std::move(ranking));
    }
    return read;
}

void write_own_reports(const OwnReports& own, const std::vector<std::vector<Ranked>>& ranked, OwnRows rows,
                       const Settings& settings, BoardFiles board_files, StatusScreen& screen, const Progress& progress,
                       const ReportsHistory& history) {
    // Never over the bulletin either, nor the reports file or a template.
    // (Two reports of one output were refused before anything was written.)
    board_files.paths.push_back(settings.bulletin_path);
    board_files.paths.push_back(settings.reports_path);
    for (const OwnReport& report : own.reports) {
        const std::string& path = report.template_path;
        if (!path.empty() && std::find(board_files.paths.begin(), board_files.paths.end(), path) == board_files.paths.end())
            board_files.paths.push_back(path);
    }
    const Progress report_progress = report_file_progress(screen);
    // Taken once before the loop, so that all reports of a run carry the same time even if writing
    // one of them has to wait.
    const platform::LocalTime now = platform::local_time(platform::wall_clock_seconds());
    for (std::size_t r = 0; r < own.reports.size(); ++r) {
        const OwnReport& report = own.reports[r];
        show_status(progress, "Writing " + report.request.title + ".");
        ReportData data;
        data.board_name = settings.board_name;
        data.title = report.request.title;
        // `since` is empty when no history is in use, so its size is checked before report r is
        // looked up.
        const std::optional<history::CivilDate> since = r < history.since.size() ? history.since[r] : std::nullopt;
        if (since) {
            data.since = CalendarDate{since->year, since->month, since->day};
            data.title += " since " + history::short_date_text(*since);
        }
        data.rank_by = report.request.rank_by;
        data.order = report.request.order;
        data.generated = {{now.year, now.month, now.day}, now.hour, now.minute, now.second, now.utc_offset_minutes};
        const std::vector<RecordRead>& records = rows.records[r];
        for (std::size_t i = 0; i < records.size(); ++i) {
            const RecordRead& record = records[i];
            // Leaves gaps in the records but none in the ranks: with the second of three users
            // gone, the others are ranked 1 and 2. From here on `i` counts records and
            // data.rows.size() counts rows, and the two may differ.
            if (!record.present) continue;
            show_record(progress, std::string_view(reinterpret_cast<const char*>(record.fields.user_name.data()),
                                                   record.fields.user_name.size()),
                        record.record_number);
            ReportRow row;
            row.rank = static_cast<int>(data.rows.size()) + 1;
            row.record_number = record.record_number;
            row.fields = record.fields;
            // Over a period, what it ranked by; the totals as they stand now.
            row.value = report.request.period == Period::all ? rank_value(report.request.rank_by, record.fields)
                                                          : ranked[r][i].value;
            data.rows.push_back(row);
        }
        // Without a history no row gets a move at all, which is not the same as a move of no
        // places.
        if (history.moves) {
            const history::ReportRanking& ranking = rows.rankings[r];
            // ranking.names was made from the present records in their order, just as the rows
            // were, so moves[i] belongs to data.rows[i]. Changing which records are passed over in
            // one place but not in the other would give users each other's moves.
            const std::vector<history::Move> moves = history.moves(ranking.report, ranking.names);
            for (std::size_t i = 0; i < data.rows.size(); ++i) {
                const history::Move& move = moves[i];
                // The direction goes into the kind and the count is stored without a sign: -3
                // places becomes down and 3. A new entry is tested first, so its places do not
                // decide the kind.
                data.rows[i].move = RowMove{move.is_new        ? RowMove::Kind::new_entry
                                            : move.places > 0  ? RowMove::Kind::up
                                            : move.places < 0  ? RowMove::Kind::down
                                                               : RowMove::Kind::same,
                                            move.places < 0 ? -move.places : move.places};
            }
        }
        // The built-in layout's title bar says since when, too; its words
        // stay whole and the title gives way where both would not fit.
        std::optional<ReportTemplate> since_layout;
        if (since && report.template_path.empty() && report.request.format != OutputFormat::json) {
            // The length of the added " since ..." words alone, since data.title is the report's
            // title with those words behind it. The subtraction below is unsigned, so they must
            // not be longer than title_columns.
            const std::size_t since_size = data.title.size() - report.request.title.size();
            // With room for 40 and 17 added, the title keeps its first 23 bytes. Spaces left at
            // the cut are then taken off, because the added words begin with one. Only the bar is
            // shortened; data.title stays whole.
            std::string frame_title =
                report.request.title.substr(0, std::min(report.request.title.size(), title_columns - since_size));
            while (!frame_title.empty() && frame_title.back() == ' ') frame_title.pop_back();
            frame_title += data.title.substr(report.request.title.size());
            since_layout = builtin_template(report_settings(settings), report.request.rank_by, frame_title);
        }
        // Refers to whichever layout applies without copying it, so since_layout must live until
        // the rendering is done.
        const ReportTemplate& layout = since_layout ? *since_layout : report.layout;
        // The report is made in full before its file is opened, so the file is held only for the
        // writing.
        const std::string bytes =
            report.request.format == OutputFormat::json
                ? report_json(data, "zental " ZENTAL_VERSION)
                : render_report(report.request.format, layout, data, view::base_name(report.output_path),
                                sauce_date(now));
        const BulletinTarget target{report.output_path, report.output_path == report.request.output ? "" : report.request.output,
                                    settings.max_retries, settings.retry_wait};
        Outcome<BulletinFile> opened = open_bulletin_file(target, board_files, report_progress);
        // The files are opened and closed with the bulletin's own functions, so their failures are
        // reworded here to speak of a report file. Reports already written stay as they are when a
        // later one fails.
        const auto fail = [&](FileFailure failure) {
            failure.message = report_file_message(failure.message);
            failure.what = "report file";
            fail_on_screen(screen, failure);
        };
        if (!opened.value) fail(opened.failure);
        // Opening may have shown a line about waiting for the file; it is taken off once the file
        // is open.
        clear_retry_line(screen);
        if (auto failure = close_bulletin_file_with(*opened.value, bytes)) fail(*failure);
        // A later report never writes over this one, even where its path
        // reaches the file only now that it exists (a folder's link).
        board_files.paths.push_back(report.output_path);
    }
}

}  // namespace zental
