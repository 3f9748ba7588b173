#pragma once

#include "win32_api.h"

#include "TaskbarProgress.h"

struct ITaskbarList3;

namespace lumara::win32 {

// The window's button in the taskbar (Windows 7 and later: ITaskbarList3, made through COM when
// first needed; where the system has none, nothing is shown and the window works as before).
class TTaskbarButton {
public:
    explicit TTaskbarButton(HWND window) : m_window(window) {}
    ~TTaskbarButton();
    TTaskbarButton(const TTaskbarButton&) = delete;
    TTaskbarButton& operator=(const TTaskbarButton&) = delete;

    // Shows the run's progress, red after an error, or nothing.
    void Show(const app::TTaskbarShown& shown);
    // Flashes the button until the window comes to the front.
    void Flash();

private:
    HWND m_window;
    ITaskbarList3* m_list = nullptr;
    bool m_tried = false;
};

}  // namespace lumara::win32
