/*
 * Tracks what the taskbar button shows, from RunStarted through the maximum, positions and log
 * lines to RunEnded.
 */
#include "TaskbarProgress.h"

#include "UpdateRun.h"

namespace lumara::app {

void TTaskbarProgress::RunStarted() noexcept {
    // Also wipes the error left by the previous run.
    m_shown = {TTaskbarState::Progress, 0, 0};
}

void TTaskbarProgress::SetMaximum(std::uint64_t maximum) noexcept {
    m_shown.maximum = maximum;
}

void TTaskbarProgress::SetPosition(std::uint64_t position) noexcept {
    m_shown.position = position;
}

void TTaskbarProgress::Logged(std::string_view line) noexcept {
    if (line.starts_with(kErrorLine)) {
        Failed();
    }
}

void TTaskbarProgress::Failed() noexcept {
    m_shown.state = TTaskbarState::Error;
}

bool TTaskbarProgress::RunEnded(bool windowInFront) noexcept {
    // An error outlasts the run; otherwise the button goes back to showing no progress.
    if (m_shown.state != TTaskbarState::Error) {
        m_shown = {};
    }
    return !windowInFront;
}

}  // namespace lumara::app
