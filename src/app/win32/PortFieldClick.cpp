#include "PortFieldClick.h"

#include <commctrl.h>

namespace lumara::win32 {
namespace {

constexpr UINT_PTR kSubclassId = 0x4C504643;  // "LPFC"

}  // namespace

TPortFieldClick::TPortFieldClick(TComComboBox& selector)
    : m_selector(selector), m_field(selector.Field()) {
    if (m_field != nullptr) {
        ::SetWindowSubclass(m_field, FieldProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    }
}

TPortFieldClick::~TPortFieldClick() {
    if (m_field != nullptr && ::IsWindow(m_field)) {
        ::RemoveWindowSubclass(m_field, FieldProc, kSubclassId);
    }
}

LRESULT CALLBACK TPortFieldClick::FieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR, DWORD_PTR self) {
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(window, FieldProc, kSubclassId);
        return ::DefSubclassProc(window, message, wParam, lParam);
    }
    return reinterpret_cast<TPortFieldClick*>(self)->OnMessage(window, message, wParam, lParam);
}

LRESULT TPortFieldClick::OnMessage(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND combo = ::GetParent(field);
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (!m_selector.Typing()) {
                // Not passed on: the edit would put its caret where the click was.
                ::SetFocus(field);
                m_selector.Editing();
                m_dropOnRelease = true;
                return 0;
            }
            break;
        case WM_LBUTTONUP:
            if (m_dropOnRelease) {
                m_dropOnRelease = false;
                m_selector.Editing();
                ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
                return 0;
            }
            break;
        case WM_CHAR:
            // A letter typed with the list down: the list goes, the letter replaces the name.
            if (wParam >= L' ' && ::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != FALSE) {
                ::SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
                m_selector.Editing();
            }
            break;
        default:
            break;
    }
    return ::DefSubclassProc(field, message, wParam, lParam);
}

}  // namespace lumara::win32
