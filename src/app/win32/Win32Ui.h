#pragma once

#include "win32_api.h"

#include <commctrl.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

// What the Win32 window's files share: handles owned by RAII, pixels per inch, text across the
// Win32 boundary.
namespace lumara::win32 {

template <typename Handle, auto Release>
struct THandleRelease {
    void operator()(Handle handle) const noexcept { Release(handle); }
};

template <typename Handle, auto Release>
using THandle = std::unique_ptr<std::remove_pointer_t<Handle>, THandleRelease<Handle, Release>>;

inline void ReleaseGdiObject(HGDIOBJ object) noexcept {
    ::DeleteObject(object);
}
inline void ReleaseIcon(HICON icon) noexcept {
    ::DestroyIcon(icon);
}
inline void ReleaseImageList(HIMAGELIST list) noexcept {
    ::ImageList_Destroy(list);
}
inline void ReleaseWindow(HWND window) noexcept {
    ::DestroyWindow(window);
}

using TFont = THandle<HFONT, ReleaseGdiObject>;
using TIcon = THandle<HICON, ReleaseIcon>;
using TImageList = THandle<HIMAGELIST, ReleaseImageList>;
using TWindow = THandle<HWND, ReleaseWindow>;

// The layout is given in pixels at 96 dpi.
inline constexpr UINT kDesignDpi = 96;

inline int Scale(int designPixels, UINT dpi) noexcept {
    return ::MulDiv(designPixels, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

// The pixels per inch the window is drawn at: its monitor's where the system says so per window
// (Windows 10 1607 and later), else the system's.
UINT WindowDpi(HWND window) noexcept;

// The window rectangle for a client area of `client` with this style at `dpi`.
RECT WindowRectFor(SIZE client, DWORD style, DWORD exStyle, UINT dpi) noexcept;

// Declares the process aware of each monitor's pixels per inch, where the manifest has not done so
// already. Called once, before the first window.
void DeclareDpiAwareness() noexcept;

// An icon resource of this program at `size` x `size` pixels, the nearest of its images scaled.
TIcon LoadIconResource(int id, int size) noexcept;

// The text of a window as UTF-8, and UTF-8 text set on a window.
std::string WindowText(HWND window);
void SetWindowText(HWND window, std::string_view text);

// The system's shutdown-block reason for `window` (Windows Vista and later, looked up at run
// time): set to `reason`, or taken back. Returns false where the system has none or refuses it.
bool SetShutdownBlockReason(HWND window, const std::wstring* reason) noexcept;

// This program's own path (UTF-8).
std::string ExecutablePath();

}  // namespace lumara::win32
