#pragma once

#include "win32_api.h"

#include <functional>
#include <string>
#include <vector>

#include "PortList.h"
#include "Win32Ui.h"
#include "link/SerialLink.h"

namespace lumara::win32 {

// The port selector's entries: the ports as TPortList follows them, in an owner-drawn drop-down
// list whose field also takes a port typed in (a device server's rfc2217:// or tcp:// name). Each
// item's text is its port's name; the drop-down draws what the system knows of the port's adapter
// after it. The field shows the name alone (marked when the port has gone, and then greyed),
// shortened to the field's width (TPortEntry::FieldText), the whole of it in the field's tooltip;
// when the operator starts typing it holds the whole name. Only ApplyTyped
// changes the link's port.
class TComComboBox {
public:
    // Over the combo box `combo` (CBS_OWNERDRAWFIXED | CBS_HASSTRINGS) and `link`, which must
    // outlive it; fills it from `ports`. `listPorts` reads the list again (none: it stays as
    // given), `describe` tells a port's adapter.
    TComComboBox(HWND combo, TSerialLink& link, std::vector<std::string> ports,
                 std::function<std::vector<std::string>()> listPorts,
                 app::TPortList::TDescribe describe);

    // Reads the port list again and shows it. A list that cannot be read leaves it as it is.
    // True when the entries or the selection changed.
    bool Refresh();
    // The port of item `index`.
    std::string PortAt(int index) const;
    // The whole text of an item: in the field (ODS_COMBOBOXEDIT) or in the drop-down.
    std::wstring DrawnText(UINT index, bool inField) const;
    // Makes the drop-down as wide as its longest text in `font`, never narrower than the field.
    void FitDropDown(HFONT font, int margin);
    // Draws an item as WM_DRAWITEM asks, at `dpi`: in the field fitted into its width, a port that
    // has gone greyed.
    void DrawItem(const DRAWITEMSTRUCT& item, UINT dpi) const;
    // The field's tooltip control.
    HWND ToolTip() const noexcept { return m_toolTip.get(); }
    // The field's edit control.
    HWND Field() const noexcept;
    // Whether the field shows a port that has gone (its text is greyed).
    bool FieldGone() const;
    // The field takes the keyboard focus or is clicked: unless the operator is typing, it holds
    // the whole name, all of it selected, so that what is typed replaces it.
    void Editing();
    // Whether the field holds what the operator typed (not what ShowField or Editing put there).
    bool Typing() const;
    // Shows the link's port in the field, fitted into its width, unless the operator is typing.
    void ShowField();
    // Sets the link's port to what the field's text names (app::TypedPort) and shows it. A text
    // that names none goes to `refused` and false is returned; with `again` false, a text refused
    // before is passed over in silence (the field left for the error box). A text the operator
    // has not changed sets nothing.
    bool ApplyTyped(const std::function<void(const std::string&)>& refused, bool again);

private:
    void Show();
    std::wstring FieldText() const;

    HWND m_combo;
    TWindow m_toolTip;
    TSerialLink& m_link;
    std::function<std::vector<std::string>()> m_listPorts;
    app::TPortList m_list;
    std::wstring m_shown;   // what ShowField or Editing put in the field
    std::string m_refused;  // the field's text last refused as a port
};

}  // namespace lumara::win32
