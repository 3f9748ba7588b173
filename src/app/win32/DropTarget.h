#pragma once

#include "win32_api.h"

#include <functional>
#include <string>

namespace lumara::win32 {

// Takes a firmware file dropped anywhere on `window` (from Explorer: WM_DROPFILES) into the
// file field: DroppedFileText decides, with `running` telling whether a run is under way (then
// nothing is taken).
class TDropTarget {
public:
    TDropTarget(HWND window, std::function<bool()> running,
                std::function<void(const std::string& text)> fill);
    ~TDropTarget();
    TDropTarget(const TDropTarget&) = delete;
    TDropTarget& operator=(const TDropTarget&) = delete;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
    void Dropped(WPARAM drop);  // an HDROP

    HWND m_window;
    std::function<bool()> m_running;
    std::function<void(const std::string&)> m_fill;
};

}  // namespace lumara::win32
