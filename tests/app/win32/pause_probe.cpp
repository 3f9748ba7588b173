// How long a window goes without taking its messages, as the desktop sees it: from another
// process, a WM_NULL sent every few milliseconds and each answer timed; a second in, the question
// the system asks before a log-off. Started by the window's tests:
//   lumara_win32_pause_probe WINDOW STOP-EVENT RESULT-FILE
// WINDOW is the window's handle in decimal; the probe runs until the named event is set or the
// window is gone, then writes "longest_ms at_ms answers hung session late_ms" to RESULT-FILE
// (late_ms: how late the probe's own thread woke from its sleeps, a loaded machine's share).
// Or it drives the program itself, as an operator would, and times its pauses through one run:
//   lumara_win32_pause_probe --drive PORT FIRMWARE-FILE
// It finds lumara-update's window, picks PORT, types the file's name, presses the start button,
// and when the log's closing line has come, prints the longest pause with what the log said then
// and closes the window. Exit status 0 when the run loaded the file.

#include "win32_api.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "UnitMain.h"
#include "win32_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using lumara::win32::TControlId;

long long Ms(Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One WM_NULL, timed.
Clock::duration Ping(HWND window) {
    const auto sent = Clock::now();
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result);
    return Clock::now() - sent;
}

// A control's text, asked of its own thread (GetWindowText gives only a caption the system keeps
// for a window of another process).
std::wstring TextOf(HWND control) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 30000, &length)) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                          SMTO_NORMAL, 30000, &copied);
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

int Probe(wchar_t** argv) {
    const auto window =
        reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(argv[1], nullptr, 10)));
    const HANDLE stop = ::OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (stop == nullptr) {
        return 3;
    }
    constexpr LRESULT kNotAsked = -1;
    constexpr LRESULT kNoAnswer = -2;
    LRESULT session = kNotAsked;
    Clock::duration longest{};
    Clock::duration longestAt{};
    int answers = 0;
    bool hung = false;
    Clock::duration late{};
    const auto start = Clock::now();
    while (::WaitForSingleObject(stop, 0) != WAIT_OBJECT_0 && ::IsWindow(window)) {
        const auto sent = Clock::now();
        Clock::duration took{};
        if (session == kNotAsked && sent - start > std::chrono::seconds(1)) {
            DWORD_PTR result = 0;
            session = ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                            SMTO_NORMAL, 30000, &result) != 0
                          ? static_cast<LRESULT>(result)
                          : kNoAnswer;
            took = Clock::now() - sent;
        } else {
            took = Ping(window);
        }
        if (!::IsWindow(window)) {
            break;  // closed while the message waited: what wine does then is no pause of its own
        }
        if (took > longest) {
            longest = took;
            longestAt = sent - start;
        }
        if (::IsHungAppWindow(window)) {
            hung = true;
        }
        ++answers;
        const auto slept = Clock::now();
        ::Sleep(3);
        late = std::max(late, Clock::now() - slept - std::chrono::milliseconds(3));
    }
    FILE* out = _wfopen(argv[3], L"w");
    if (out == nullptr) {
        return 4;
    }
    std::fprintf(out, "%lld %lld %d %d %lld %lld\n", Ms(longest), Ms(longestAt), answers,
                 hung ? 1 : 0, static_cast<long long>(session), Ms(late));
    std::fclose(out);
    return 0;
}

// A message box that a window shows, and its texts: what an operator would read.
struct TBoxSearch {
    HWND owner;
    std::wstring text;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<TBoxSearch*>(param);
    wchar_t cls[16] = {};
    ::GetClassNameW(window, cls, 16);
    if (std::wstring(cls) != L"#32770" || ::GetWindow(window, GW_OWNER) != search.owner) {
        return TRUE;
    }
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        search.text += TextOf(child) + L" | ";
    }
    return FALSE;
}

std::wstring BoxText(HWND owner) {
    TBoxSearch search{owner, {}};
    ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    return search.text;
}

int Drive(const std::wstring& port, const std::wstring& file) {
    // The window exists from its creation on, but its controls and the bench it remembers are set
    // up after that: an operator acts on it once it shows.
    HWND window = nullptr;
    for (int k = 0; k < 600 && (window == nullptr || !::IsWindowVisible(window)); ++k) {
        window = ::FindWindowW(L"TForm1", nullptr);
        if (window == nullptr || !::IsWindowVisible(window)) {
            ::Sleep(50);
        }
    }
    if (window == nullptr || !::IsWindowVisible(window)) {
        std::fputs("no lumara-update window shown\n", stderr);
        return 3;
    }
    const auto control = [&](TControlId id) { return ::GetDlgItem(window, id); };
    const HWND combo = control(lumara::win32::kComComboBox1);
    const LRESULT index = ::SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(port.c_str()));
    if (index < 0) {
        std::fprintf(stderr, "%ls is not listed\n", port.c_str());
        return 3;
    }
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(lumara::win32::kComComboBox1, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo));
    ::SendMessageW(control(lumara::win32::kFilenameEdit1), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(file.c_str()));
    const HWND memo = control(lumara::win32::kMemo1);
    // The pauses before the run (the window answering at rest), then the run's.
    Clock::duration longest{};
    std::wstring logAtLongest;
    const auto start = Clock::now();
    // As the button tells its window when it is clicked (a BM_CLICK from another process may find
    // the window inactive and do nothing).
    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(lumara::win32::kStartBtn, BN_CLICKED),
                   reinterpret_cast<LPARAM>(control(lumara::win32::kStartBtn)));
    std::wstring log;
    // How late this process's own thread woke from its sleeps: a loaded machine's share of a
    // pause.
    Clock::duration late{};
    while (Clock::now() - start < std::chrono::seconds(120) && ::IsWindow(window)) {
        const Clock::duration took = Ping(window);
        log = TextOf(memo);
        if (took > longest) {
            longest = took;
            logAtLongest = log;
        }
        if (log.find(L"Закрываем") != std::wstring::npos) {
            break;
        }
        const auto slept = Clock::now();
        ::Sleep(3);
        late = std::max(late, Clock::now() - slept - std::chrono::milliseconds(3));
    }
    // What the log said when the longest pause ended: its last line.
    std::wstring last = logAtLongest;
    while (!last.empty() && (last.back() == L'\n' || last.back() == L'\r')) {
        last.pop_back();
    }
    last = last.substr(
        last.find_last_of(L'\n') == std::wstring::npos ? 0 : last.find_last_of(L'\n') + 1);
    const std::string lastLine = lumara::Utf8FromWide(last);
    const double pause = std::chrono::duration<double>(longest).count();
    const double lateness = std::chrono::duration<double>(late).count();
    std::printf(
        "desktop run of %.2f s: the window's longest pause %.3f s, with the log's last line "
        "\"%s\" (this probe woke up to %.3f s late)\n",
        std::chrono::duration<double>(Clock::now() - start).count(), pause, lastLine.c_str(),
        lateness);
    const bool loaded = log.find(L"Файл загружен.") != std::wstring::npos;
    const std::string box = lumara::Utf8FromWide(BoxText(window));
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (!loaded) {
        std::fprintf(stderr, "the run did not load the file; the log: \"%s\"; a box: \"%s\"\n",
                     lumara::Utf8FromWide(log).c_str(), box.c_str());
        return 1;
    }
    // 0.25 s, and what the machine itself ran a thread late meanwhile.
    return pause <= 0.25 + lateness ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[1]) == L"--drive") {
        return Drive(argv[2], argv[3]);
    }
    if (argc != 4) {
        std::fputs(
            "usage: lumara_win32_pause_probe WINDOW STOP-EVENT RESULT-FILE\n"
            "       lumara_win32_pause_probe --drive PORT FIRMWARE-FILE\n",
            stderr);
        return 2;
    }
    return Probe(argv);
}
