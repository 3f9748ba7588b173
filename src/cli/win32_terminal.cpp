#include "win32_api.h"

#include <shellapi.h>  // after windows.h, which it needs

#include <io.h>

#include <cstdio>

#include "Terminal.h"
#include "win32_text.h"

namespace lumara::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) {
            ::LocalFree(wide);
        }
        return {argv, argv + argc};
    }
    std::vector<std::string> args;
    for (int k = 0; k < count; ++k) {
        args.push_back(Utf8FromWide(wide[k]));
    }
    ::LocalFree(wide);
    return args;
}

bool StdoutIsTerminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

bool StderrIsTerminal() {
    return ::_isatty(::_fileno(stderr)) != 0;
}

bool StdoutReaderGone() {
    // A write to a pipe without a reader fails, and the console then asks the runs to stop.
    return false;
}

bool PrepareTerminal() {
    ::SetConsoleOutputCP(CP_UTF8);
    const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) {
        return false;
    }
    return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace lumara::cli
