#include "win32_interrupt.h"

#include "Interrupt.h"

namespace lumara::cli {
namespace {

// Set once the runs have ended and their output is written; made before the handler is installed.
HANDLE g_runsEnded = nullptr;

}  // namespace

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            RequestStop(kStopInterrupt);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Like Ctrl+C, but the process ends once this returns: the runs get the time to stop
            // after their block in flight, close their ports and write their last lines.
            RequestStop(kStopTerminate);
            if (g_runsEnded != nullptr) {
                ::WaitForSingleObject(g_runsEnded, kHoldForRunsMs);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

std::string StopReason(int status) {
    switch (status) {
        case kStopNoThread:
            return "поток другого порта не запустился";
        case kStopInterrupt:
            return "Ctrl+C";
        case kStopClosedOutput:
            return "вывод закрыт";
        case kStopTerminate:
            return "окно консоли закрыто, или Windows завершает сеанс";
        default:
            return "код " + std::to_string(status);
    }
}

void RunsEnded() noexcept {
    if (g_runsEnded != nullptr) {
        ::SetEvent(g_runsEnded);
    }
}

void InstallStopHandlers() {
    if (g_runsEnded == nullptr) {
        g_runsEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace lumara::cli
