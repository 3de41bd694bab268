// zental-view: shows a bulletin as the board's callers see it, on the
// terminal, as text, as an HTML page or as an ANSI art file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "render/view.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

constexpr const char* usage_line = "usage: zental-view [--plain | --html | --ansi] FILE\n";

constexpr const char* help_text =
    "usage: zental-view [--plain | --html | --ansi] FILE\n"
    "Shows a bulletin (code page 437 with @X colour codes) as callers see it.\n"
    "FILE - reads standard input.\n"
    "\n"
    "  (no option)  UTF-8 text with ANSI colours on standard output; on a terminal\n"
    "               @CLS@ clears the screen and @MORE@ waits for Enter (q stops)\n"
    "  --plain      UTF-8 text without colours\n"
    "  --html       one self-contained HTML page, a block for each page\n"
    "  --ansi       an ANSI art file (code page 437, CR LF, SAUCE record)\n"
    "  -h, --help, /?  this text\n"
    "  --version    the version\n"
    "Away from a terminal, @CLS@ and @MORE@ break pages: a form feed on a line\n"
    "of its own in text, a new block in HTML.\n";

enum class Output { terminal, plain, html, ansi };

struct Options {
    Output output = Output::terminal;
    // Tells an explicit choice from the default, so that naming the same output twice is accepted
    // while two different ones are refused.
    bool output_given = false;
    const char* path = nullptr;
};

struct OutputOption {
    std::string_view name;
    Output output;
};

constexpr OutputOption output_options[] = {
    {"--plain", Output::plain},
    {"--html", Output::html},
    {"--ansi", Output::ansi},
};

// Hands back the exit status, so main can return the call directly: 2 for a bad command line,
// against 1 when reading or writing fails.
int usage_error(const std::string& why) {
    std::fputs(("zental-view: " + why + "\n").c_str(), stderr);
    std::fputs(usage_line, stderr);
    return 2;
}

// The text is UTF-8 with LF line ends as it stands: on Windows the C runtime
// must not add CRs, and the console must read UTF-8 and the colour sequences
// until the program ends (then it is given back as it was).
#ifdef _WIN32
UINT console_code_page = 0;
// Global because an atexit handler takes no arguments. Both values are filled in before
// restore_console is registered.
DWORD console_mode = 0;

void restore_console() {
    SetConsoleOutputCP(console_code_page);
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), console_mode);
}
#endif

void prepare_stdout() {
#ifdef _WIN32
    // In text mode the runtime would turn CR LF into LF and take byte 0x1A as the end of the
    // input, so the bulletin would not arrive byte for byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Fails when standard output is a file or a pipe. Then there is no console to change, and no
    // restore is registered either.
    if (GetConsoleMode(out, &console_mode)) {
        console_code_page = GetConsoleOutputCP();
        // The order matters: the old mode and code page are already saved here, and nothing has
        // been changed yet, so every later exit through main's return puts back the true old
        // state.
        std::atexit(restore_console);
        SetConsoleOutputCP(CP_UTF8);
        SetConsoleMode(out, console_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
#endif
}

bool write_all(const std::string& text) {
    // The flush makes a full disk or a closed pipe show up here instead of unnoticed at exit, and
    // brings a prompt onto the screen before the wait for a key. Empty text passes the first test
    // and is still flushed.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// "CCYYMMDD" of today, for the SAUCE record.
std::string today() {
    const std::time_t now = std::time(nullptr);
    // Starts empty, so a failed localtime gives an empty string and not stray bytes.
    char date[16] = "";
    if (const std::tm* local = std::localtime(&now)) std::strftime(date, sizeof date, "%Y%m%d", local);
    return date;
}

constexpr std::string_view pause_prompt = "-- More: Enter goes on, q stops --";

enum class Answer { go_on, stop, write_failed };

// Shows the prompt, waits, then puts the row back as it was.
Answer pause_for_the_caller(zental::view::TextRenderer& renderer, std::string& out) {
    // Resets the colours through the renderer, not with a bare escape sequence, as the same
    // renderer goes on with the text after the pause.
    zental::view::reset_text_colors(renderer, out);
    // The literal is split because a hex escape takes every hex digit that follows: "\x1b7" would
    // be read as one number.
    out += "\x1b" "7";  // save the cursor: the prompt is erased from here
    // On one row even when the terminal is narrower: a wrapped prompt would
    // leave its first row behind when it is erased.
    std::string_view prompt = pause_prompt;
    // The prompt is 34 ASCII characters, one column each. At 35 columns or more it is shown whole,
    // at 34 it is cut to 33, at 20 to 19, and at 1 to nothing, which keeps the last column free.
    // With no known size it stays whole.
    if (const auto size = zental::platform::terminal_size(); size && static_cast<std::size_t>(size->columns) <= prompt.size())
        prompt = prompt.substr(0, static_cast<std::size_t>(size->columns > 1 ? size->columns - 1 : 0));
    out += "\x1b[0;7m";
    out += prompt;
    out += "\x1b[0m";
    // Here `out` still holds the page text that came before the pause, so it has to be written
    // before the wait or the caller would be asked about text not yet shown.
    if (!write_all(out)) return Answer::write_failed;
    out.clear();
    // ESC 8 returns to the saved cursor position and ESC [K clears from there to the end of the
    // row.
    constexpr const char* erase_prompt = "\x1b" "8\x1b[K";
    const auto key = zental::platform::wait_for_enter_or_q(erase_prompt);
    // Queued, not written: it leaves with main's next write, ahead of any new text. That write
    // also happens after q, so the prompt does not stay on the screen.
    out += erase_prompt;
    return key == zental::platform::PauseKey::go_on ? Answer::go_on : Answer::stop;
}

int write_failed() {
    // Reads errno as the failed write left it, so call this straight after write_all fails, with
    // no library call between.
    std::fprintf(stderr, "zental-view: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_stdout();
    Options options;
    // Set by "--". From then on each argument is a file name: "-- --plain" opens a file called
    // --plain, though "-- -" still means standard input.
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options_done) {
            if (options.path != nullptr) return usage_error("only one FILE");
            options.path = argv[i];
            continue;
        }
        const OutputOption* chosen = nullptr;
        for (const OutputOption& option : output_options)
            if (arg == option.name) chosen = &option;
        if (arg == "--") {
            options_done = true;
        } else if (arg == "--help" || arg == "-h" || arg == "/?") {
            std::fputs(help_text, stdout);
            return 0;
        } else if (arg == "--version") {
            std::fputs("zental-view " ZENTAL_VERSION "\n", stdout);
            return 0;
        } else if (chosen != nullptr) {
            if (options.output_given && options.output != chosen->output)
                return usage_error("--plain, --html and --ansi exclude each other");
            options.output = chosen->output;
            options.output_given = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this branch and goes on to become the path.
            return usage_error("unknown option " + std::string(arg));
        } else if (options.path != nullptr) {
            return usage_error("only one FILE");
        } else {
            options.path = argv[i];
        }
    }
    if (options.path == nullptr) return usage_error("no FILE given");

    const std::string_view path = options.path;
    const bool from_stdin = path == "-";
    const std::string shown_name = from_stdin ? "standard input" : std::string(path);
    // Said the same way everywhere: Windows will not even open a folder.
    std::error_code ignored;
    // With an error code the test does not throw. A missing file simply counts as no folder, and
    // fopen below reports the reason.
    if (!from_stdin && std::filesystem::is_directory(options.path, ignored)) {
        std::fprintf(stderr, "zental-view: cannot read %s: %s\n", options.path, std::strerror(EISDIR));
        return 1;
    }
    std::FILE* file = from_stdin ? stdin : std::fopen(options.path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "zental-view: cannot open %s: %s\n", options.path, std::strerror(errno));
        return 1;
    }
    // The keys come from standard input, so it cannot be the bulletin too.
    const bool on_terminal = options.output == Output::terminal && !from_stdin &&
                             zental::platform::stdin_is_terminal() &&
                             zental::platform::stdout_is_capable_terminal();

    namespace view = zental::view;
    view::Parser parser;
    view::TextRenderer text;
    // Depends on the chosen output, not on on_terminal, so the default output keeps its colours
    // when it is piped into a pager or a file.
    text.colors = options.output == Output::terminal;
    text.pages = !on_terminal;
    view::HtmlRenderer html;
    view::AnsiRenderer ansi;

    std::string out;
    if (options.output == Output::html) out = view::html_head(view::base_name(shown_name));
    std::vector<view::Piece> pieces;
    std::vector<char> buffer(64 * 1024);
    bool stopped = false;
    bool at_end = false;
    while (!stopped && !at_end) {
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
        // A short read is either an error or the end. A bulletin of 100000 bytes comes as 65536
        // and 34464; one of exactly 65536 needs a second read of 0 bytes to reach the end.
        if (count < buffer.size()) {
            if (std::ferror(file)) {
                const int read_errno = errno;
                std::fprintf(stderr, "zental-view: cannot read %s: %s\n", shown_name.c_str(), std::strerror(read_errno));
                return 1;
            }
            at_end = true;
        }
        pieces.clear();
        view::parse_chunk(parser, std::string_view(buffer.data(), count), pieces);
        // Adds to the same vector, so whatever the parser still holds at the end is rendered by
        // the loop below like the rest.
        if (at_end) view::parse_end(parser, pieces);
        for (const view::Piece& piece : pieces) {
            switch (options.output) {
                case Output::html: view::render_html(html, piece, out); break;
                case Output::ansi: view::render_ansi(ansi, piece, out); break;
                case Output::terminal:
                case Output::plain:
                    if (on_terminal && piece.kind == view::Piece::Kind::pause) {
                        const Answer answer = pause_for_the_caller(text, out);
                        if (answer == Answer::write_failed) return write_failed();
                        stopped = answer == Answer::stop;
                    } else {
                        view::render_text(text, piece, out);
                    }
                    break;
            }
            // The breaks inside the switch leave only the switch. This one leaves the pieces, so
            // nothing after the stopped pause is shown.
            if (stopped) break;
        }
        if (options.output == Output::html && (at_end || stopped)) out += view::html_tail(html);
        // No test for `stopped` is needed: only a pause on a terminal sets it, and that requires
        // Output::terminal.
        if (options.output == Output::ansi && at_end) out += view::ansi_tail(ansi, view::base_name(shown_name), today());
        if ((options.output == Output::terminal || options.output == Output::plain) && (at_end || stopped))
            out += view::text_tail(text);
        if (!write_all(out)) return write_failed();
        out.clear();
    }
    if (!from_stdin) std::fclose(file);
    return 0;
}
