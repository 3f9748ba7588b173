#pragma once

#include "win32_api.h"

#include <functional>

namespace lumara::win32 {

// Tells the window when COM ports may have come or gone: the system's device notifications for
// the ports' interface class (WM_DEVICECHANGE), and a light timer that reads the list again, for
// what raises none (wine's COM ports, which come from its registry; port drivers that register no
// COM port interface).
class TPortFollower {
public:
    // How often the timer fires: a port that comes is listed within this time at the latest.
    static constexpr UINT kIntervalMs = 500;

    // Follows for `window`, calling `changed` on its thread.
    TPortFollower(HWND window, std::function<void()> changed);
    ~TPortFollower();
    TPortFollower(const TPortFollower&) = delete;
    TPortFollower& operator=(const TPortFollower&) = delete;

    // Whether the system took the request for device notifications.
    bool Notified() const noexcept { return m_notification != nullptr; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);

    HWND m_window;
    std::function<void()> m_changed;
    HDEVNOTIFY m_notification = nullptr;
};

}  // namespace lumara::win32
