/*
 * Passes a pointer to the caller's function through SendMessageW to a message-only window, whose
 * procedure calls it on the thread that created the window.
 */
#include "win32_window_thread.h"

namespace lumara::test {
namespace {

constexpr wchar_t kClass[] = L"LumaraTestOnWindowThread";
constexpr UINT kRun = WM_APP + 0x2A;

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The pointer is still valid here: SendMessageW keeps the sender inside Run until this
    // returns.
    if (message == kRun) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

TOnWindowThread::TOnWindowThread() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    ::RegisterClassW(&windowClass);  // fails harmlessly when registered already
    m_window = ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
}

// Must run on the constructing thread, since DestroyWindow fails from any other.
TOnWindowThread::~TOnWindowThread() {
    if (m_window != nullptr) {
        ::DestroyWindow(m_window);
    }
}

void TOnWindowThread::Run(const std::function<void()>& action) const {
    // With no window, the action runs on whichever thread called.
    if (m_window == nullptr ||
        ::GetWindowThreadProcessId(m_window, nullptr) == ::GetCurrentThreadId()) {
        action();
        return;
    }
    ::SendMessageW(m_window, kRun, 0, reinterpret_cast<LPARAM>(&action));
}

std::function<void()> TOnWindowThread::Wrap(std::function<void()> action) const {
    // Captures this, so the object must outlive the returned function, which owns its action.
    return [this, action = std::move(action)] { Run(action); };
}

}  // namespace lumara::test
