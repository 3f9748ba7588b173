#include "FilenameEdit.h"

#include <commdlg.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <vector>

#include "Win32Ui.h"
#include "win32_text.h"

namespace lumara::win32 {
namespace {

constexpr wchar_t kButtonClass[] = L"TFilenameEditButton";

// A name that cannot be looked up, such as a missing one, gives INVALID_FILE_ATTRIBUTES. That
// value has every bit set, so it is ruled out before the directory bit is tested.
bool IsFile(const std::string& name) {
    const DWORD attributes = ::GetFileAttributesW(SystemFileName(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::string& name) {
    const DWORD attributes = ::GetFileAttributesW(SystemFileName(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void RegisterButtonClass(WNDPROC procedure) {
    // A window class can be registered only once under its name in a process, so the static runs
    // this for the first field and later fields reuse the class.
    static const bool registered = [procedure] {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = procedure;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        cls.lpszClassName = kButtonClass;
        return ::RegisterClassExW(&cls) != 0;
    }();
    (void)registered;
}

}  // namespace

std::optional<std::string> RunFileOpenDialog(HWND owner, const TFileDialogSetup& setup) {
    // Long enough for the longest path the system takes.
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring name = WideFromUtf8(setup.fileName);
    // At most 32767 characters are copied. The copy adds no terminator; the zero left in the last
    // element ends even a name that was cut.
    name.copy(file.data(), std::min(name.size(), file.size() - 1));
    std::wstring filter = WideFromUtf8(setup.filterName);
    // The filter is a list of pairs, each string ended by a zero and the list by one more: the
    // name, zero, *.*, zero, zero. Without the last zero the dialog would read on past the end.
    filter.append(1, L'\0').append(L"*.*").append(2, L'\0');
    // The dialog structure holds only pointers, so the converted strings stay in locals until the
    // call returns.
    const std::wstring title = WideFromUtf8(setup.title);
    const std::wstring directory = WideFromUtf8(setup.directory);

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = directory.empty() ? nullptr : directory.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
    // Zero means Cancel or a dialog that failed; the caller sees both as nothing chosen.
    if (!::GetOpenFileNameW(&dialog)) {
        return std::nullopt;
    }
    return Utf8FromWide(file.data());
}

TFilenameEdit::TFilenameEdit(HWND parent, int id, int glyphId, int disabledGlyphId)
    : m_glyphId(glyphId), m_disabledGlyphId(disabledGlyphId), m_dialog(RunFileOpenDialog) {
    RegisterButtonClass(ButtonProc);
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    // The button is the field's sibling, lying over the field's right end above it: the field
    // clips its siblings, so that however it draws its text it never draws over the button.
    m_edit = ::CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | ES_AUTOHSCROLL,
        0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    // Passing this lets ButtonProc find the object from WM_NCCREATE on.
    m_button = ::CreateWindowExW(0, kButtonClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0,
                                 0, 0, 0, parent, nullptr, instance, this);
    ::SetWindowSubclass(m_edit, FieldProc, 1, reinterpret_cast<DWORD_PTR>(this));
}

// The parent may already have destroyed the field along with itself. If the field still lives, the
// subclass must go, because it holds a pointer to this object.
TFilenameEdit::~TFilenameEdit() {
    if (::IsWindow(m_edit)) {
        ::RemoveWindowSubclass(m_edit, FieldProc, 1);
    }
}

std::string TFilenameEdit::FileName() const {
    // IsFile looks at the disk on each call, so the same text can give another name once a file
    // appears or goes.
    return lumara::app::FileNameFromText(WindowText(m_edit), IsFile);
}

void TFilenameEdit::SetFileDialog(TFileDialog dialog) {
    m_dialog = std::move(dialog);
}

void TFilenameEdit::SetEnabled(bool enabled) {
    ::EnableWindow(m_edit, enabled ? TRUE : FALSE);
    ::EnableWindow(m_button, enabled ? TRUE : FALSE);
    ::InvalidateRect(m_button, nullptr, FALSE);
}

void TFilenameEdit::DoClick() {
    if (!::IsWindowEnabled(m_edit)) {
        return;  // during a run
    }
    // The place is brought up to date from the field first, so that the dialog starts from what
    // was typed since the last choice.
    m_place.TakeFromField(FileName(), IsFolder);
    const TFileDialogSetup setup{std::string(lumara::app::kFileDialogTitle),
                                 std::string(lumara::app::kFileFilterName), m_place.Directory(),
                                 m_place.FileName()};
    // The owner is the top-level window, so that the modal dialog blocks the whole window and not
    // just the edit.
    const std::optional<std::string> chosen = m_dialog(::GetAncestor(m_edit, GA_ROOT), setup);
    if (!chosen) {
        return;
    }
    m_place.Chosen(*chosen);
    SetWindowText(m_edit, lumara::app::QuotedFileName(*chosen));
    ::SetFocus(m_edit);
}

void TFilenameEdit::Place(const RECT& rect) {
    ::MoveWindow(m_edit, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    // The edit's client area, inside its border, is converted to the parent's coordinates, because
    // the button is positioned as a child of that parent.
    RECT inner{};
    ::GetClientRect(m_edit, &inner);
    ::MapWindowPoints(m_edit, ::GetParent(m_edit), reinterpret_cast<POINT*>(&inner), 2);
    // An inner height of 17 pixels gives a button of 17 by 17, its right edge on the inner right
    // edge, and a glyph of 13. The same width becomes the edit's right margin, which keeps the
    // text clear of the button.
    const int side = inner.bottom - inner.top;
    ::SetWindowPos(m_button, HWND_TOP, inner.right - side, inner.top, side, side, 0);
    // The icons are loaded again only when the size changes, as after a change of pixels per inch;
    // moving the field keeps them.
    if (side - 4 != m_glyphSize) {
        m_glyphSize = side - 4;
        m_glyph = LoadIconResource(m_glyphId, m_glyphSize);
        m_disabledGlyph = LoadIconResource(m_disabledGlyphId, m_glyphSize);
    }
    ::SendMessageW(m_edit, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, side));
    ::InvalidateRect(m_button, nullptr, TRUE);
}

LRESULT CALLBACK TFilenameEdit::FieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR /*id*/, DWORD_PTR self) {
    auto* edit = reinterpret_cast<TFilenameEdit*>(self);
    switch (message) {
        case WM_SYSKEYDOWN:
            // With Alt held the key comes as WM_SYSKEYDOWN, not WM_KEYDOWN.
            if (wParam == VK_DOWN) {  // Alt+Down
                edit->DoClick();
                return 0;
            }
            break;
        case WM_KEYDOWN:
        case WM_CHAR:
            // The window has no default or cancel button: Enter and Esc do nothing here.
            if (wParam == VK_RETURN || wParam == VK_ESCAPE ||
                (message == WM_CHAR && wParam == '\n')) {
                // The key codes of Enter and Esc equal their characters, 13 and 27, so one test
                // serves both messages. The line feed is what Ctrl+Enter sends as a character.
                // Swallowing them also avoids the edit's warning beep.
                return 0;
            }
            break;
        // The last message the window gets: the subclass is removed here and the message still
        // passed on.
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(window, FieldProc, 1);
            break;
        default:
            break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK TFilenameEdit::ButtonProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* edit = reinterpret_cast<TFilenameEdit*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Until CreateWindowExW returns, m_button is still null, so the messages sent during creation
    // get the default handling.
    if (edit == nullptr || edit->m_button != window) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return edit->OnButtonMessage(message, wParam, lParam);
}

LRESULT TFilenameEdit::OnButtonMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const auto inside = [this](LPARAM at) {
        RECT rect{};
        ::GetClientRect(m_button, &rect);
        // Under capture the pointer can be left of or above the button, which makes the
        // coordinates negative. The cast to short keeps the sign: a low word of 65531 becomes -5,
        // not a point far to the right.
        const POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
        return ::PtInRect(&rect, point) != 0;
    };
    switch (message) {
        case WM_PAINT:
            PaintButton();
            return 0;
        // Reports the background as erased, which leaves the drawing to WM_PAINT and avoids
        // flicker.
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // Pressed without taking the focus, as a tool button.
            ::SetCapture(m_button);
            m_tracking = true;
            m_pressed = true;
            ::InvalidateRect(m_button, nullptr, FALSE);
            return 0;
        case WM_MOUSEMOVE:
            // While the mouse is held, the button springs up when the pointer leaves it and goes
            // down again when it returns; it is redrawn only at those crossings.
            if (m_tracking && m_pressed != inside(lParam)) {
                m_pressed = !m_pressed;
                ::InvalidateRect(m_button, nullptr, FALSE);
            }
            return 0;
        case WM_LBUTTONUP:
            if (m_tracking) {
                // Decided before the capture is released. ReleaseCapture sends WM_CAPTURECHANGED
                // at once, which clears the pressed state, so the button is up and the mouse free
                // when the modal dialog opens.
                const bool click = inside(lParam);
                ::ReleaseCapture();
                if (click) {
                    DoClick();
                }
            }
            return 0;
        // The one place where a press ends, whether by release or because another window took the
        // capture. In the second case m_tracking is already false when the button comes up, so no
        // click follows.
        case WM_CAPTURECHANGED:
            m_tracking = false;
            m_pressed = false;
            ::InvalidateRect(m_button, nullptr, FALSE);
            return 0;
        // Lets a press be made by message, without the mouse.
        case BM_CLICK:
            DoClick();
            return 0;
        default:
            return ::DefWindowProcW(m_button, message, wParam, lParam);
    }
}

void TFilenameEdit::PaintButton() {
    PAINTSTRUCT paint{};
    const HDC dc = ::BeginPaint(m_button, &paint);
    RECT rect{};
    ::GetClientRect(m_button, &rect);
    const bool enabled = ::IsWindowEnabled(m_edit) != 0;
    // The window's face first: the theme's button has corners that let through what lies below,
    // which would otherwise be whatever the button's last paint left there.
    ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
    if (const HTHEME theme = ::OpenThemeData(m_button, L"BUTTON")) {
        const int state = !enabled ? PBS_DISABLED : (m_pressed ? PBS_PRESSED : PBS_NORMAL);
        ::DrawThemeBackground(theme, dc, BP_PUSHBUTTON, state, &rect, nullptr);
        ::CloseThemeData(theme);
    } else {
        ::DrawFrameControl(
            dc, &rect, DFC_BUTTON,
            DFCS_BUTTONPUSH | (m_pressed ? DFCS_PUSHED : 0) | (enabled ? 0 : DFCS_INACTIVE));
    }
    if (const HICON glyph = enabled ? m_glyph.get() : m_disabledGlyph.get()) {
        const int shift = m_pressed ? 1 : 0;
        const int x = (rect.right - m_glyphSize) / 2 + shift;
        const int y = (rect.bottom - m_glyphSize) / 2 + shift;
        ::DrawIconEx(dc, x, y, glyph, m_glyphSize, m_glyphSize, 0, nullptr, DI_NORMAL);
    }
    ::EndPaint(m_button, &paint);
}

}  // namespace lumara::win32
