// Placeholder: the status screen is being built.
#include "console/status_screen.h"

#include "run/run_end.h"

namespace zental {

void draw_status_screen(Console&, std::string_view) {}
void draw_single_box(Console&, int, int, int, int) {}
void show_status(Console&, std::string_view) {}
void show_board_name(Console&, std::string_view) {}
void show_progress(Console&, std::string_view, std::int64_t) {}
void clear_progress(Console&) {}
void show_retry_line(Console&) {}
void show_retry_number(Console&, int) {}
void show_countdown(Console&, int) {}
void clear_retry_line(Console&) {}
void show_elapsed(Console&, std::int64_t) {}
void leave_status_screen(Console&) {}
void fail_on_status_screen(Console& console, std::string_view message, int exit_status) {
    show_status(console, message);
    leave_status_screen(console);
    end_run(exit_status);
}

}  // namespace zental
