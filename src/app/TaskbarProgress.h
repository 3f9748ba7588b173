#pragma once

#include <cstdint>
#include <string_view>

namespace lumara::app {

// What the window's taskbar button shows of the runs (Windows 7 and later).
enum class TTaskbarState {
    None,      // no progress: before the first run, after a run that loaded
    Progress,  // the run's progress, in the system's colour
    Error,     // the run ended in an error: red, until the next run starts
};

struct TTaskbarShown {
    TTaskbarState state = TTaskbarState::None;
    std::uint64_t position = 0;
    std::uint64_t maximum = 0;
    bool operator==(const TTaskbarShown&) const = default;
};

// The taskbar button through a run: progress from its start, red from its first error (an
// "Ошибка: " line, or an error box), and when the run ends, the button flashes if the window is
// not in front, so that the operator at another program sees it is done.
class TTaskbarProgress {
public:
    void RunStarted() noexcept;
    void SetMaximum(std::uint64_t maximum) noexcept;
    void SetPosition(std::uint64_t position) noexcept;
    // A line of the run's log.
    void Logged(std::string_view line) noexcept;
    // An error that left the run, shown in the error box.
    void Failed() noexcept;
    // The run has ended. True: the button is to flash.
    bool RunEnded(bool windowInFront) noexcept;

    const TTaskbarShown& Shown() const noexcept { return m_shown; }

private:
    TTaskbarShown m_shown;
};

}  // namespace lumara::app
