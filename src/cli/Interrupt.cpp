#include "Interrupt.h"

#include <atomic>

namespace lumara::cli {
namespace {

std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop request is set in signal handlers");

std::string Reason(int status) {
    switch (status) {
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

}  // namespace

void RequestStop(StopStatus status) noexcept {
    int none = 0;
    g_stop.compare_exchange_strong(none, status);
}

int StopRequested() noexcept {
    return g_stop.load();
}

EInterrupted::EInterrupted(int status) : Exception("загрузка прервана: " + Reason(status)) {}

void ThrowIfStopRequested() {
    if (const int status = StopRequested(); status != 0) {
        throw EInterrupted(status);
    }
}

}  // namespace lumara::cli
