/*
 * Keeps three things in step: the port entries in m_list, the combo box's items and the text in
 * its edit field. Refresh and ApplyTyped change m_list and then call Show, which refills the
 * items, the field and the tooltip from it. m_shown holds the text last put in the field by code,
 * and a field that differs from it counts as typed in. Typed text reaches the link only through
 * ApplyTyped, which checks it against the entries first. Drawing and measuring only read m_list,
 * by item index.
 */
#include "ComComboBox.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>

#include "Exception.h"
#include "PortField.h"
#include "win32_text.h"

namespace lumara::win32 {
namespace {

// The field as a tool of its tooltip.
TOOLINFOW Tool(HWND combo) {
    // The tooltip control finds a tool by hwnd and uId together, so adding the tool and updating
    // its text both have to start from this same pair.
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = ::GetParent(combo);
    tool.uId = reinterpret_cast<UINT_PTR>(combo);
    return tool;
}

}  // namespace

TComComboBox::TComComboBox(HWND combo, TSerialLink& link, std::vector<std::string> ports,
                           std::function<std::vector<std::string>()> listPorts,
                           app::TPortList::TDescribe describe)
    : m_combo(combo),
      m_toolTip(::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr,
                                  WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, ::GetParent(combo),
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr)),
      m_link(link),
      m_listPorts(std::move(listPorts)),
      m_list(std::move(describe)) {
    TOOLINFOW tool = Tool(m_combo);
    // TTF_IDISHWND makes uId a window handle, and TTF_SUBCLASS lets the tooltip catch that
    // window's mouse messages itself, so no message loop has to relay them.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.lpszText = const_cast<wchar_t*>(L"");
    ::SendMessageW(m_toolTip.get(), TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // The list has to be filled before Show, which reads its entries and selection.
    m_list.Update(std::move(ports), m_link.Port());
    Show();
}

bool TComComboBox::Refresh() {
    // An unchanged list returns here, so repeated wakeups neither rebuild the items nor make the
    // box flicker.
    if (!m_list.ReadAgain(m_listPorts, m_link.Port())) {
        return false;
    }
    Show();
    return true;
}

void TComComboBox::Show() {
    // The open drop-down keeps showing while its items are replaced.
    ::SendMessageW(m_combo, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(m_combo, CB_RESETCONTENT, 0, 0);
    // Items go in by entry order, because PortAt, DrawnText and DrawItem use an item's index
    // directly as an index into Entries(). A sorted combo box would break that match.
    for (const app::TPortEntry& entry : m_list.Entries()) {
        ::SendMessageW(m_combo, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(WideFromUtf8(entry.name).c_str()));
    }
    ::SendMessageW(m_combo, CB_SETCURSEL, static_cast<WPARAM>(m_list.Selected()), 0);
    ShowField();
    ::SendMessageW(m_combo, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_combo, nullptr, TRUE);
    // The whole name where the field has to shorten it.
    std::wstring whole =
        m_list.Selected() >= 0 ? DrawnText(static_cast<UINT>(m_list.Selected()), true) : L"";
    // The text buffer has to live until the message returns, which is why the string is a named
    // local.
    TOOLINFOW tool = Tool(m_combo);
    tool.lpszText = whole.data();
    ::SendMessageW(m_toolTip.get(), TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

std::string TComComboBox::PortAt(int index) const {
    const auto& entries = m_list.Entries();
    return index >= 0 && index < static_cast<int>(entries.size()) ? entries[index].name
                                                                  : std::string();
}

std::wstring TComComboBox::DrawnText(UINT index, bool inField) const {
    const auto& entries = m_list.Entries();
    // The unsigned comparison also turns away an index of -1, which arrives here as the largest
    // UINT.
    if (index >= entries.size()) {
        return {};
    }
    return WideFromUtf8(inField ? entries[index].FieldText() : entries[index].ListText());
}

void TComComboBox::FitDropDown(HFONT font, int margin) {
    const HDC dc = ::GetDC(m_combo);
    // Text is measured in whatever font the DC holds, so the combo's font goes in first and the
    // old one goes back before the DC is released.
    const HGDIOBJ old = ::SelectObject(dc, font);
    RECT field{};
    ::GetWindowRect(m_combo, &field);
    int width = field.right - field.left;
    for (UINT index = 0; index < m_list.Entries().size(); ++index) {
        const std::wstring text = DrawnText(index, /*inField=*/false);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        // The field's width is the starting minimum. With a field of 120 and a margin of 10, a
        // text of 150 gives 160, while one of 90 leaves 120.
        width = std::max(width, static_cast<int>(size.cx) + margin);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(m_combo, dc);
    ::SendMessageW(m_combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(width), 0);
}

HWND TComComboBox::Field() const noexcept {
    COMBOBOXINFO info{};
    // GetComboBoxInfo fails unless the structure's size is set beforehand.
    info.cbSize = sizeof(info);
    return ::GetComboBoxInfo(m_combo, &info) ? info.hwndItem : nullptr;
}

bool TComComboBox::FieldGone() const {
    const int selected = m_list.Selected();
    const auto& entries = m_list.Entries();
    // With nothing selected the index is negative, and the answer is false.
    return selected >= 0 && selected < static_cast<int>(entries.size()) &&
           !entries[static_cast<std::size_t>(selected)].present;
}

void TComComboBox::ShowField() {
    const HWND field = Field();
    // A field with the keyboard focus is left alone whether or not its text has changed, so a
    // refresh cannot overwrite a name being edited.
    if (field == nullptr || ::GetFocus() == field) {
        return;
    }
    const int selected = m_list.Selected();
    const auto& entries = m_list.Entries();
    std::wstring text;
    if (selected >= 0 && selected < static_cast<int>(entries.size())) {
        // Fitted into the edit's room, in its font (an edit keeps a few pixels of margin).
        RECT room{};
        ::GetClientRect(field, &room);
        const DWORD margins = static_cast<DWORD>(::SendMessageW(field, EM_GETMARGINS, 0, 0));
        // A client width of 100 with margins of 3 and 3 leaves 92 for the text; the left margin is
        // the low word and the right one the high word.
        const int width = room.right - room.left - LOWORD(margins) - HIWORD(margins) - 2;
        const HDC dc = ::GetDC(field);
        const HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(field, WM_GETFONT, 0, 0)));
        // FieldText works on UTF-8 and knows nothing of fonts, so it gets this callback to measure
        // candidate texts in pixels.
        const auto measure = [dc](std::string_view part) {
            const std::wstring wide = WideFromUtf8(part);
            SIZE size{};
            ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
            return static_cast<std::size_t>(std::max(0L, static_cast<long>(size.cx)));
        };
        text = WideFromUtf8(entries[static_cast<std::size_t>(selected)].FieldText(
            static_cast<std::size_t>(std::max(0, width)), measure));
        ::SelectObject(dc, old);
        ::ReleaseDC(field, dc);
    }
    // Recorded together with the field's new text; otherwise Typing() would take a shortened or
    // marked name for something the operator typed.
    m_shown = text;
    ::SetWindowTextW(field, text.c_str());
    ::SendMessageW(field, EM_SETSEL, 0, 0);
    ::InvalidateRect(field, nullptr, TRUE);
}

std::wstring TComComboBox::FieldText() const {
    const HWND field = Field();
    if (field == nullptr) {
        return {};
    }
    // The extra character is room for the terminator, which the second resize drops: "COM12" needs
    // a buffer of 6 and ends with length 5.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(field)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
    return text;
}

bool TComComboBox::Typing() const {
    // Only the text is compared, so typing something and then restoring it counts as not typing.
    return FieldText() != m_shown;
}

void TComComboBox::Editing() {
    const HWND field = Field();
    if (field == nullptr || Typing()) {
        return;
    }
    const int selected = m_list.Selected();
    if (selected >= 0 && selected < static_cast<int>(m_list.Entries().size())) {
        // The full name replaces the fitted text and becomes the new m_shown, so merely entering
        // the field does not count as typing.
        m_shown = WideFromUtf8(m_list.Entries()[static_cast<std::size_t>(selected)].name);
        ::SetWindowTextW(field, m_shown.c_str());
    }
    ::SendMessageW(field, EM_SETSEL, 0, -1);
}

bool TComComboBox::ApplyTyped(const std::function<void(const std::string&)>& refused, bool again) {
    const HWND field = Field();
    const std::wstring wide = FieldText();
    if (field == nullptr || wide == m_shown) {
        // Nothing typed: the field shows the link's port as it was.
        ShowField();
        return true;
    }
    const std::string text = Utf8FromWide(wide);
    const app::TTypedPort typed = app::TypedPort(text, m_list.Entries());
    if (!typed.error.empty()) {
        // Leaving the field twice with the same bad text reports it once; with `again` true it is
        // reported each time.
        if (again || text != m_refused) {
            m_refused = text;
            refused(typed.error);
        }
        return false;
    }
    m_refused.clear();
    // An unchanged port is not set again. If SetPort throws, the error is reported and the field's
    // update goes on from the port the link then has.
    if (typed.port && *typed.port != m_link.Port()) {
        try {
            m_link.SetPort(*typed.port);
        } catch (const std::exception& error) {
            refused(ErrorMessage(error));
        }
    }
    // The result is ignored because Show has to run even when the entries stay the same.
    m_list.ReadAgain(m_listPorts, m_link.Port());
    m_shown.clear();  // what the field held is taken: it shows the port again
    Show();
    return true;
}

void TComComboBox::DrawItem(const DRAWITEMSTRUCT& item, UINT dpi) const {
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const bool inField = (item.itemState & ODS_COMBOBOXEDIT) != 0;
    // Disabled takes precedence over selected, for the background as for the text.
    const int background = disabled ? COLOR_BTNFACE : (selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    const int foreground =
        disabled ? COLOR_GRAYTEXT : (selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    RECT rect = item.rcItem;
    ::FillRect(item.hDC, &rect, ::GetSysColorBrush(background));
    const auto& entries = m_list.Entries();
    // An item number of -1, used when there is no item to draw, fails this test, leaving just the
    // background and perhaps the focus rectangle.
    if (item.itemID < entries.size()) {
        // The field shows the port's name, the drop-down its adapter after it; a port that has
        // gone is greyed.
        RECT textRect = rect;
        textRect.left += Scale(2, dpi);
        textRect.right -= Scale(2, dpi);
        std::wstring text;
        if (inField) {
            const HDC dc = item.hDC;
            const auto measure = [dc](std::string_view part) {
                const std::wstring wide = WideFromUtf8(part);
                SIZE size{};
                ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
                return static_cast<std::size_t>(std::max(0L, static_cast<long>(size.cx)));
            };
            const int room = std::max(0, static_cast<int>(textRect.right - textRect.left));
            text = WideFromUtf8(
                entries[item.itemID].FieldText(static_cast<std::size_t>(room), measure));
        } else {
            text = DrawnText(item.itemID, false);
        }
        // A highlighted item keeps its highlight text colour even when its port has gone, since
        // grey would be hard to read there.
        const bool grey = !selected && !disabled && !entries[item.itemID].present;
        ::SetTextColor(item.hDC, ::GetSysColor(grey ? COLOR_GRAYTEXT : foreground));
        ::SetBkMode(item.hDC, TRANSPARENT);
        ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &textRect,
                    DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
        ::DrawFocusRect(item.hDC, &rect);
    }
}

}  // namespace lumara::win32
