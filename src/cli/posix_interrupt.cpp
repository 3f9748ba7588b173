#include <csignal>

#include "Interrupt.h"

namespace lumara::cli {
namespace {

extern "C" void OnStopSignal(int signal) {
    switch (signal) {
        case SIGHUP:
            RequestStop(kStopHangUp);
            break;
        case SIGINT:
            RequestStop(kStopInterrupt);
            break;
        default:
            RequestStop(kStopTerminate);
            break;
    }
}

}  // namespace

std::string StopReason(int status) {
    switch (status) {
        case kStopNoThread:
            return "поток другого порта не запустился";
        case kStopHangUp:
            return "терминал закрыт (SIGHUP)";
        case kStopInterrupt:
            return "Ctrl+C (SIGINT)";
        case kStopClosedOutput:
            return "вывод закрыт";
        case kStopTerminate:
            return "программу просят завершиться (SIGTERM)";
        default:
            return "код " + std::to_string(status);
    }
}

void RunsEnded() noexcept {
    // A signal only notes its request: nothing waits for the runs' end.
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART: a wait cut short by the signal is resumed by the link's own loop, which
    // counts its time-out from a deadline.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace lumara::cli
