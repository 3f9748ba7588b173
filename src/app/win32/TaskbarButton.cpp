/*
 * Shows a run's progress on a window's taskbar button and flashes that button. The first Show
 * creates the COM object, so COM must be initialised on that thread by then. The object is kept
 * until the destructor releases it.
 */
#include "TaskbarButton.h"

#include <objbase.h>
#include <shobjidl.h>

namespace lumara::win32 {
namespace {

// The progress value in the taskbar's terms: never above its maximum.
ULONGLONG Completed(const app::TTaskbarShown& shown) {
    return shown.position < shown.maximum ? shown.position : shown.maximum;
}

}  // namespace

TTaskbarButton::~TTaskbarButton() {
    if (m_list != nullptr) {
        m_list->Release();
    }
}

void TTaskbarButton::Show(const app::TTaskbarShown& shown) {
    if (!m_tried) {
        // Set before the attempt, so that a failure is remembered too: Show comes with every
        // progress step and must not try to create the object each time.
        m_tried = true;
        void* list = nullptr;
        if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_ITaskbarList3, &list))) {
            m_list = static_cast<ITaskbarList3*>(list);
            // The interface requires HrInit to succeed before its other methods are used;
            // otherwise the object is given back.
            if (FAILED(m_list->HrInit())) {
                m_list->Release();
                m_list = nullptr;
            }
        }
    }
    if (m_list == nullptr) {
        return;
    }
    switch (shown.state) {
        case app::TTaskbarState::None:
            // No value is set here, because setting one would bring the bar back.
            m_list->SetProgressState(m_window, TBPF_NOPROGRESS);
            break;
        case app::TTaskbarState::Progress:
        case app::TTaskbarState::Error:
            // An error keeps the bar where it stopped and changes only its state. A position of
            // 120 with a maximum of 100 is shown as 100; a maximum of 0 is sent as 0 of 1.
            m_list->SetProgressState(
                m_window, shown.state == app::TTaskbarState::Error ? TBPF_ERROR : TBPF_NORMAL);
            // Before the image's size is known the button shows none of it done.
            m_list->SetProgressValue(m_window, shown.maximum == 0 ? 0 : Completed(shown),
                                     shown.maximum == 0 ? 1 : shown.maximum);
            break;
    }
}

void TTaskbarButton::Flash() {
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = m_window;
    // The flashing goes on until the window is in the foreground, so no count is set; the zero
    // timeout means the cursor's blink rate.
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    ::FlashWindowEx(&flash);
}

}  // namespace lumara::win32
