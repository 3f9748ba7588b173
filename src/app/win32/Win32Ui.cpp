/*
 * Wraps the Win32 calls for pixel density, window sizes, icons, window text, the shutdown-block
 * reason and the program's own path. Calls that older systems lack go through User32Function, and
 * each caller keeps the resulting pointer in a function-local static, so the lookup runs once and
 * a null result is remembered too. Where such a pointer is null, the caller takes an older call or
 * reports failure. Text is UTF-8 for most callers and is converted to or from UTF-16 at the system
 * call.
 */
#include "Win32Ui.h"

#include <vector>

#include "win32_text.h"

namespace lumara::win32 {
namespace {

// Functions that older systems lack (of Windows 10, and of Windows Vista for the shutdown-block
// reason), looked up at run time.
template <typename Function>
Function User32Function(const char* name) noexcept {
    // GetModuleHandleW adds no reference, which is enough here: the program calls user32 directly
    // as well, so the DLL stays loaded and the cached pointers stay valid.
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using ShutdownBlockReasonCreateFn = BOOL(WINAPI*)(HWND, LPCWSTR);
using ShutdownBlockReasonDestroyFn = BOOL(WINAPI*)(HWND);

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, as the system defines it.
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));

}  // namespace

// Asks for the window's own value first. A null window, a missing function or an answer of 0 falls
// through to the screen's vertical density, and kDesignDpi stands in if that is not positive.
UINT WindowDpi(HWND window) noexcept {
    static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
    if (getDpiForWindow != nullptr && window != nullptr) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi != 0) {
            return dpi;
        }
    }
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

RECT WindowRectFor(SIZE client, DWORD style, DWORD exStyle, UINT dpi) noexcept {
    static const auto adjustForDpi =
        User32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    // The client area sits at 0,0, so the frame grows outwards and left and top usually come back
    // negative; the outer width is right minus left, not right alone.
    RECT rect{0, 0, client.cx, client.cy};
    if (adjustForDpi != nullptr) {
        adjustForDpi(&rect, style, FALSE, exStyle, dpi);
    } else {
        ::AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    }
    return rect;
}

// Has to run before the process creates its first window, because the awareness cannot be changed
// reliably afterwards.
void DeclareDpiAwareness() noexcept {
    static const auto setContext =
        User32Function<SetProcessDpiAwarenessContextFn>("SetProcessDpiAwarenessContext");
    if (setContext != nullptr) {
        // Refused when the manifest has declared it already, which is what is wanted anyway.
        setContext(kPerMonitorAwareV2);
    } else {
        ::SetProcessDPIAware();
    }
}

// Without LR_SHARED the loaded icon belongs to the caller, so the handle goes straight into a
// TIcon.
TIcon LoadIconResource(int id, int size) noexcept {
    return TIcon(static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                                 IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

std::string WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) {
        return {};
    }
    // One more than the length, for the terminating null that GetWindowTextW writes.
    std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1);
    const int got = ::GetWindowTextW(window, text.data(), length + 1);
    // Uses the count actually copied, since the reported length may be larger than the text; a
    // failed read gives an empty string.
    return Utf8FromWide(
        std::wstring_view(text.data(), static_cast<std::size_t>(got > 0 ? got : 0)));
}

void SetWindowText(HWND window, std::string_view text) {
    ::SetWindowTextW(window, WideFromUtf8(text).c_str());
}

// A null `reason` withdraws the block, any other sets it. False means that the system refused or
// lacks the function.
bool SetShutdownBlockReason(HWND window, const std::wstring* reason) noexcept {
    static const auto create =
        User32Function<ShutdownBlockReasonCreateFn>("ShutdownBlockReasonCreate");
    static const auto destroy =
        User32Function<ShutdownBlockReasonDestroyFn>("ShutdownBlockReasonDestroy");
    if (reason != nullptr) {
        return create != nullptr && create(window, reason->c_str()) != FALSE;
    }
    return destroy != nullptr && destroy(window) != FALSE;
}

std::string ExecutablePath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD got =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A truncated path returns the full buffer size: 260 from a buffer of 260 means try again
        // with 520. A smaller count is a complete path, and a failure returns 0, which ends the
        // loop with an empty string.
        if (got < path.size()) {
            return Utf8FromWide(std::wstring_view(path.data(), got));
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace lumara::win32
