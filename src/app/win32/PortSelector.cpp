/*
 * Keeps a combo box in step with a followed list of ports. Both the constructor and Refresh bring
 * m_list up to date against the link's current port, then Show rebuilds the items from it. Items
 * are added in the order of the entries, so an item's index is also its entry's index; PortAt,
 * DrawnText and Absent depend on that.
 */
#include "PortSelector.h"

#include <algorithm>
#include <exception>

#include "win32_text.h"

namespace lumara::win32 {

TPortSelector::TPortSelector(HWND combo, TSerialLink& link, std::vector<std::string> ports,
                             std::function<std::vector<std::string>()> listPorts,
                             app::TPortList::TDescribe describe)
    : m_combo(combo), m_link(link), m_listPorts(std::move(listPorts)), m_list(std::move(describe)) {
    m_list.Update(std::move(ports), m_link.Port());
    Show();
}

bool TPortSelector::Refresh() {
    // When nothing has changed the combo box is left alone, so frequent calls neither flicker nor
    // disturb an open list.
    if (!m_list.ReadAgain(m_listPorts, m_link.Port())) {
        return false;
    }
    Show();
    return true;
}

void TPortSelector::Show() {
    // The open drop-down keeps showing while its items are replaced.
    ::SendMessageW(m_combo, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(m_combo, CB_RESETCONTENT, 0, 0);
    // Only the plain name is stored as the item's string; the longer text is made by DrawnText at
    // drawing time. Redrawing is off during the loop, so the half-filled list is not seen.
    for (const app::TPortEntry& entry : m_list.Entries()) {
        ::SendMessageW(m_combo, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(WideFromUtf8(entry.name).c_str()));
    }
    ::SendMessageW(m_combo, CB_SETCURSEL, static_cast<WPARAM>(m_list.Selected()), 0);
    ::SendMessageW(m_combo, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_combo, nullptr, TRUE);
}

std::string TPortSelector::PortAt(int index) const {
    const auto& entries = m_list.Entries();
    // No selection, which the combo box reports as -1, gives an empty name, as does an index past
    // the end.
    return index >= 0 && index < static_cast<int>(entries.size()) ? entries[index].name
                                                                  : std::string();
}

std::wstring TPortSelector::DrawnText(UINT index, bool inField) const {
    const auto& entries = m_list.Entries();
    // An owner-drawn combo box uses an item number of -1 for no item. As a UINT it is 4294967295,
    // beyond any entry, so it gives no text.
    if (index >= entries.size()) {
        return {};
    }
    return WideFromUtf8(inField ? entries[index].FieldText() : entries[index].ListText());
}

bool TPortSelector::Absent(UINT index) const {
    const auto& entries = m_list.Entries();
    return index < entries.size() && !entries[index].present;
}

void TPortSelector::FitDropDown(HFONT font, int margin) {
    const HDC dc = ::GetDC(m_combo);
    // Text is measured in the font selected into the device context, so the given font goes in
    // first and the old one is put back before the release.
    const HGDIOBJ old = ::SelectObject(dc, font);
    RECT field{};
    ::GetWindowRect(m_combo, &field);
    int width = field.right - field.left;
    for (UINT index = 0; index < m_list.Entries().size(); ++index) {
        const std::wstring text = DrawnText(index, /*inField=*/false);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        // With a field 145 wide and a margin of 8, a text of 180 widens the list to 188, while one
        // of 100 needs only 108 and leaves it at 145.
        width = std::max(width, static_cast<int>(size.cx) + margin);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(m_combo, dc);
    ::SendMessageW(m_combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(width), 0);
}

}  // namespace lumara::win32
