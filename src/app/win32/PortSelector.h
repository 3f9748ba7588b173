#pragma once

#include "win32_api.h"

#include <functional>
#include <string>
#include <vector>

#include "PortList.h"
#include "SerialLink.h"

namespace lumara::win32 {

// The port selector's entries: the ports as TPortList follows them, in an owner-drawn drop-down
// list whose field also takes a port typed in (a device server's rfc2217:// or tcp:// name). Each
// item's text is its port's name; the drop-down draws what the system knows of the port's adapter
// after it, the field shows the name alone (marked when the port has gone). Only ApplyTyped
// changes the link's port.
class TPortSelector {
public:
    // Over the combo box `combo` (CBS_DROPDOWN | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS) and `link`,
    // which must outlive it; fills it from `ports`. `listPorts` reads the list again (none: it
    // stays as given), `describe` tells a port's adapter.
    TPortSelector(HWND combo, TSerialLink& link, std::vector<std::string> ports,
                  std::function<std::vector<std::string>()> listPorts,
                  app::TPortList::TDescribe describe);

    // Reads the port list again and shows it. A list that cannot be read leaves it as it is.
    // True when the entries or the selection changed.
    bool Refresh();
    // The port of item `index`.
    std::string PortAt(int index) const;
    // The text an item is drawn with: in the field (ODS_COMBOBOXEDIT) or in the drop-down.
    std::wstring DrawnText(UINT index, bool inField) const;
    // Whether item `index` is a port that has gone (drawn greyed).
    bool Absent(UINT index) const;
    // Makes the drop-down as wide as its longest text in `font`, never narrower than the field.
    void FitDropDown(HFONT font, int margin);
    // Sets the link's port to what the field's text names (app::TypedPort) and shows it. A text
    // that names none goes to `refused` and false is returned; with `again` false, a text refused
    // before is passed over in silence (the field left for the error box).
    bool ApplyTyped(const std::function<void(const std::string&)>& refused, bool again);

private:
    void Show();

    HWND m_combo;
    TSerialLink& m_link;
    std::function<std::vector<std::string>()> m_listPorts;
    app::TPortList m_list;
    std::string m_refused;  // the field's text last refused as a port
};

}  // namespace lumara::win32
