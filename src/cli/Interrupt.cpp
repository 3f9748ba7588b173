/*
 * Keeps one process-wide stop status, set from signal handlers or threads and polled by the runs;
 * zero means no request.
 */
#include "Interrupt.h"

#include <atomic>

namespace lumara::cli {
namespace {

std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop request is set in signal handlers");

}  // namespace

void RequestStop(StopStatus status) noexcept {
    int none = 0;
    // Swaps only from 0, so a SIGTERM after Ctrl+C leaves 130 in place.
    g_stop.compare_exchange_strong(none, status);
}

int StopRequested() noexcept {
    return g_stop.load();
}

void ForgetStopRequest() noexcept {
    g_stop = 0;
}

EInterrupted::EInterrupted(int status) : Exception("загрузка прервана: " + StopReason(status)) {}

void ThrowIfStopRequested() {
    if (const int status = StopRequested(); status != 0) {
        throw EInterrupted(status);
    }
}

}  // namespace lumara::cli
