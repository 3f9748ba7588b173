#pragma once

#include "win32_api.h"

#include <functional>
#include <memory>

#include "PortFollow.h"

namespace lumara::win32 {

// The port list following the COM ports in the Win32 window (app::TPortFollow): the watch's
// interval becomes a timer of the window (the port list read again, for what raises no device
// notification: wine's COM ports, which come from its registry; port drivers that register no
// COM port interface), and the system's device notifications for the ports' interface class
// (WM_DEVICECHANGE) its word that a device came or went.
class TPortFollower {
public:
    // Follows for `window` with the watch that `watch` makes (none, or one the system refuses:
    // the device notifications alone), calling `changed` on its thread when the list is to be
    // read again.
    TPortFollower(HWND window, const std::function<std::unique_ptr<TPortWatch>()>& watch,
                  std::function<void()> changed);
    ~TPortFollower();
    TPortFollower(const TPortFollower&) = delete;
    TPortFollower& operator=(const TPortFollower&) = delete;

    // Whether the system took the request for device notifications.
    bool Notified() const noexcept { return m_notification != nullptr; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);

    HWND m_window;
    app::TPortFollow m_follow;
    HDEVNOTIFY m_notification = nullptr;
    bool m_timer = false;
};

}  // namespace lumara::win32
