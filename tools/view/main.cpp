// zental-view: shows a bulletin as the board's callers see it, on the
// terminal or as an HTML page.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "view.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

constexpr const char* usage_line = "usage: zental-view [--plain | --html] FILE\n";

constexpr const char* help_text =
    "usage: zental-view [--plain | --html] FILE\n"
    "Shows a bulletin (code page 437 with @X colour codes) as callers see it.\n"
    "\n"
    "  (no option)  UTF-8 text with ANSI colours on standard output\n"
    "  --plain      UTF-8 text without colours\n"
    "  --html       one self-contained HTML page on standard output\n"
    "  --help       this text\n";

enum class Output { terminal, plain, html };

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
DWORD console_mode = 0;

void restore_console() {
    SetConsoleOutputCP(console_code_page);
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), console_mode);
}
#endif

void prepare_stdout() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetConsoleMode(out, &console_mode)) {
        console_code_page = GetConsoleOutputCP();
        std::atexit(restore_console);
        SetConsoleOutputCP(CP_UTF8);
        SetConsoleMode(out, console_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
#endif
}

bool write_all(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_stdout();
    Output output = Output::terminal;
    bool output_given = false;
    const char* path = nullptr;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg == "--help") {
            std::fputs(help_text, stdout);
            return 0;
        } else if (!options_done && (arg == "--plain" || arg == "--html")) {
            const Output wanted = arg == "--plain" ? Output::plain : Output::html;
            if (output_given && output != wanted) return usage_error("--plain and --html exclude each other");
            output = wanted;
            output_given = true;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + std::string(arg));
        } else if (path != nullptr) {
            return usage_error("only one FILE");
        } else {
            path = argv[i];
        }
    }
    if (path == nullptr) return usage_error("no FILE given");

    // Said the same way everywhere: Windows will not even open a folder.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        std::fprintf(stderr, "zental-view: cannot read %s: %s\n", path, std::strerror(EISDIR));
        return 1;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "zental-view: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::string bytes;
    char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
    const bool read_failed = std::ferror(file) != 0;
    const int read_errno = errno;
    std::fclose(file);
    if (read_failed) {
        std::fprintf(stderr, "zental-view: cannot read %s: %s\n", path, std::strerror(read_errno));
        return 1;
    }

    const auto lines = zental::view::parse_bulletin(bytes);
    const std::string text = output == Output::html ? zental::view::render_html(lines, path)
                                                    : zental::view::render_terminal(lines, output == Output::terminal);
    if (!write_all(text)) {
        std::fprintf(stderr, "zental-view: cannot write standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
