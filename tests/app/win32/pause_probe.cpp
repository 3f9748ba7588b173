// How long a window goes without taking its messages, as the desktop sees it: from another
// process, a WM_NULL sent every few milliseconds and each answer timed; a second in, the question
// the system asks before a log-off. Started by the window's tests:
//   lumara_win32_pause_probe.exe WINDOW STOP-EVENT RESULT-FILE
// WINDOW is the window's handle in decimal; the probe runs until the named event is set or the
// window is gone, then writes "longest_ms at_ms answers hung session" to RESULT-FILE.

#include "win32_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fputs("usage: lumara_win32_pause_probe WINDOW STOP-EVENT RESULT-FILE\n", stderr);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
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
    const auto start = Clock::now();
    while (::WaitForSingleObject(stop, 0) != WAIT_OBJECT_0 && ::IsWindow(window)) {
        const auto sent = Clock::now();
        DWORD_PTR result = 0;
        if (session == kNotAsked && sent - start > std::chrono::seconds(1)) {
            session = ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                            SMTO_NORMAL, 30000, &result) != 0
                          ? static_cast<LRESULT>(result)
                          : kNoAnswer;
        } else {
            ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result);
        }
        const auto took = Clock::now() - sent;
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
        ::Sleep(3);
    }
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    FILE* out = _wfopen(argv[3], L"w");
    if (out == nullptr) {
        return 4;
    }
    std::fprintf(out, "%lld %lld %d %d %lld\n", ms(longest), ms(longestAt), answers, hung ? 1 : 0,
                 static_cast<long long>(session));
    std::fclose(out);
    return 0;
}
