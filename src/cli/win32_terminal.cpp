#include "win32_api.h"

#include <io.h>

#include <cerrno>
#include <cstdio>

#include "Terminal.h"
#include "win32_text.h"

namespace {

// The console's code pages as the program found them (PrepareTerminal), set back as it ends.
struct TCodePages {
    UINT input = 0;
    UINT output = 0;
    bool noted = false;
};
TCodePages g_codePages;

// What ntdll's NtQueryInformationFile tells of a pipe's end (FilePipeLocalInformation: the
// driver kit's FILE_PIPE_LOCAL_INFORMATION; the SDK's winternl.h has neither), looked up at run
// time: every Windows has it, no import library names it.
struct TIoStatus {
    LONG_PTR status;
    ULONG_PTR information;
};
struct TPipeLocalInformation {
    ULONG type;
    ULONG configuration;
    ULONG maximumInstances;
    ULONG currentInstances;
    ULONG inboundQuota;
    ULONG readDataAvailable;
    ULONG outboundQuota;
    ULONG writeQuotaAvailable;
    ULONG state;
    ULONG end;
};
constexpr int kFilePipeLocalInformation = 24;
constexpr ULONG kPipeClosingState = 4;  // FILE_PIPE_CLOSING_STATE: the other end has closed
using TQueryInformationFile = LONG(WINAPI*)(HANDLE file, TIoStatus* status, void* information,
                                            ULONG length, int informationClass);

// What msvcrt.dll takes for its start-up settings.
struct TStartupInfo {
    int newMode;
};

}  // namespace

// The C runtime's own split of the wide command line, as wmain would get it. CommandLineToArgvW
// is not used: shell32.dll brings user32.dll into the process, and Windows then takes the program
// for a windowed one and gives its console handler no log-off and no shutdown.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              TStartupInfo* info);

namespace lumara::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    TStartupInfo info{0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &info) < 0 || wide == nullptr ||
        count != argc) {
        return {argv, argv + argc};
    }
    std::vector<std::string> args;
    for (int k = 0; k < count; ++k) {
        args.push_back(Utf8FromWide(wide[k]));
    }
    return args;
}

bool StdoutIsTerminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

bool StderrIsTerminal() {
    return ::_isatty(::_fileno(stderr)) != 0;
}

bool StdoutReaderGone() {
    // A pipe of Windows' own (a console's "|", a program's CreatePipe) tells its state: closing
    // once its reader has closed the other end. Nothing is written to ask (a write of no bytes
    // would reach the reader as the end of its input). Where the pipe cannot say (under wine, a
    // pipe of the Unix side), the next line written fails and the console asks the runs to stop
    // (WriteFailedForGoneReader).
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_PIPE) {
        return false;
    }
    static const auto query = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll == nullptr ? nullptr
                                : reinterpret_cast<TQueryInformationFile>(reinterpret_cast<void*>(
                                      ::GetProcAddress(ntdll, "NtQueryInformationFile")));
    }();
    TIoStatus status{};
    TPipeLocalInformation pipe{};
    return query != nullptr &&
           query(out, &status, &pipe, sizeof(pipe), kFilePipeLocalInformation) >= 0 &&
           pipe.state == kPipeClosingState;
}

bool WriteFailedForGoneReader() {
    // msvcrt turns the system's error into EINVAL: a pipe whose reader has closed it fails the
    // write with ERROR_NO_DATA on Windows, ERROR_PIPE_NOT_CONNECTED under wine.
    const DWORD error = ::GetLastError();
    return errno == EPIPE || error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

bool PrepareTerminal() {
    if (!g_codePages.noted) {
        g_codePages = {::GetConsoleCP(), ::GetConsoleOutputCP(), true};
    }
    ::SetConsoleOutputCP(CP_UTF8);
    const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) {
        return false;
    }
    return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void RestoreTerminal() noexcept {
    if (!g_codePages.noted) {
        return;
    }
    // 0: the program has no console (its output goes to files or pipes), nothing to set back.
    if (g_codePages.input != 0) {
        ::SetConsoleCP(g_codePages.input);
    }
    if (g_codePages.output != 0) {
        ::SetConsoleOutputCP(g_codePages.output);
    }
}

std::size_t StderrColumns() {
    // Asked each time: the console has no resize signal, and the question is cheap. A line wraps
    // at the width of the screen buffer.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) ||
        info.dwSize.X <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(info.dwSize.X);
}

}  // namespace lumara::cli
