#pragma once

#include "win32_api.h"

#include "ComComboBox.h"

namespace lumara::win32 {

// The port field's edit as the operator clicks it. Picking a listed port is what the field is
// mostly for: until the operator types in it, a click anywhere on the field drops the list down,
// as on a drop-down list, and leaves the port's whole name selected, so that what is typed
// replaces it; a key typed while the list is down closes the list and goes to the field. Once
// the operator is typing a click places the caret, as in any edit.
class TPortFieldClick {
public:
    // Over the field of `selector`, which must outlive this object.
    explicit TPortFieldClick(TComComboBox& selector);
    ~TPortFieldClick();
    TPortFieldClick(const TPortFieldClick&) = delete;
    TPortFieldClick& operator=(const TPortFieldClick&) = delete;

private:
    static LRESULT CALLBACK FieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR self);
    LRESULT OnMessage(HWND field, UINT message, WPARAM wParam, LPARAM lParam);

    TComComboBox& m_selector;
    HWND m_field;
    // The button went down on the field to drop the list: its release drops it (a list dropped
    // on the press would take the release for a click outside it).
    bool m_dropOnRelease = false;
};

}  // namespace lumara::win32
