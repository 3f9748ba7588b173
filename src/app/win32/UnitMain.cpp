#include "UnitMain.h"

#include <commctrl.h>
#include <vssym32.h>

#include <algorithm>

#include "Exception.h"
#include "Resources.h"
#include "SettingsStore.h"
#include "link/ComPort.h"
#include "win32_text.h"

namespace lumara::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"TForm1";
constexpr char kCaption[] = "обновление ПО металлодетектора \"ЛУМАРА\"";

// A dialog frame: title bar with the close box only, not resizable.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

// The stored form at 96 dpi: client 370 x 289; the progress bar (16 high) and the log (141 high)
// lie along the bottom edge, the log lowest.
constexpr SIZE kClient{370, 289};
constexpr int kProgressHeight = 16;
constexpr int kMemoHeight = 141;
constexpr int kFontPoints = 8;
constexpr wchar_t kFormFont[] = L"MS Sans Serif";
constexpr wchar_t kFormFontScalable[] = L"Microsoft Sans Serif";
// Entries the port selector's list shows before it scrolls.
constexpr int kDropDownItems = 8;

struct TControlPlace {
    TControlId id;
    int x, y, width, height;  // width 0: sized to its caption
};

constexpr TControlPlace kPlaces[] = {
    {kLabel1, 16, 16, 0, 0},           {kComComboBox1, 72, 12, 145, 21}, {kLabel2, 20, 56, 0, 0},
    {kFilenameEdit1, 68, 52, 297, 21}, {kStartBtn, 124, 92, 109, 25},
};

HWND CreateControl(HWND parent, TControlId id, const wchar_t* cls, const char* text, DWORD style,
                   DWORD exStyle = 0) {
    return ::CreateWindowExW(exStyle, cls, WideFromUtf8(text).c_str(), WS_CHILD | style, 0, 0, 0, 0,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
}

// A callback of the system's own calling convention (stdcall on 32-bit Windows, which a lambda
// does not take).
int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM flag) {
    *reinterpret_cast<bool*>(flag) = true;
    return 0;
}

bool FontPresent(const wchar_t* face, BYTE charset) {
    LOGFONTW wanted{};
    wanted.lfCharSet = charset;
    ::wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
    const HDC screen = ::GetDC(nullptr);
    bool found = false;
    ::EnumFontFamiliesExW(screen, &wanted, FontFound, reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, screen);
    return found;
}

// The form's font: MS Sans Serif 8 where this machine has it with Cyrillic letters, else the
// system's dialog font of that size. MS Sans Serif is a bitmap font drawn for 96 dpi: at other
// pixels per inch its nearest size would break the form's proportions, so there its TrueType
// twin Microsoft Sans Serif, else the dialog font, is scaled instead.
TFont MakeFormFont(UINT dpi) {
    LOGFONTW font{};
    font.lfHeight = -::MulDiv(kFontPoints, static_cast<int>(dpi), 72);
    font.lfWeight = FW_NORMAL;
    font.lfQuality = DEFAULT_QUALITY;
    const wchar_t* face = dpi == kDesignDpi ? kFormFont : kFormFontScalable;
    if (FontPresent(face, RUSSIAN_CHARSET)) {
        font.lfCharSet = RUSSIAN_CHARSET;
        ::wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
    } else {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof(metrics);
        ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
        font.lfCharSet = DEFAULT_CHARSET;
        ::wcsncpy(font.lfFaceName, metrics.lfMessageFont.lfFaceName, LF_FACESIZE - 1);
    }
    return TFont(::CreateFontIndirectW(&font));
}

SIZE TextSize(HWND control, HFONT font) {
    const std::wstring text = WideFromUtf8(WindowText(control));
    const HDC dc = ::GetDC(control);
    const HGDIOBJ old = ::SelectObject(dc, font);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size;
}

// The height of a line of text in `font`, whatever the control shows now.
int LineHeight(HWND control, HFONT font) {
    const HDC dc = ::GetDC(control);
    const HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return metrics.tmHeight;
}

// Log text with the edit control's line ends.
std::wstring EditLines(std::string_view line) {
    std::wstring text;
    for (const wchar_t c : WideFromUtf8(line)) {
        if (c == L'\n' && (text.empty() || text.back() != L'\r')) {
            text += L'\r';
        }
        text += c;
    }
    return text;
}

void RegisterWindowClass(WNDPROC procedure) {
    static const bool registered = [procedure] {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = procedure;
        cls.hInstance = instance;
        cls.hIcon = ::LoadIconW(instance, L"MAINICON");
        cls.hIconSm = static_cast<HICON>(
            ::LoadImageW(instance, L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                         ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
        cls.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        cls.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&cls) != 0;
    }();
    (void)registered;
}

// This machine, the bench remembered in the registry.
lumara::app::TWindowSystem Win32Machine() {
    lumara::app::TWindowSystem system = lumara::app::ThisMachine();
    system.settings = std::make_shared<TRegistrySettingsStore>();
    return system;
}

}  // namespace

void BlockSessionEnd(HWND window, const std::optional<std::string>& reason) {
    if (reason) {
        const std::wstring text = WideFromUtf8(*reason);
        SetShutdownBlockReason(window, &text);
    } else {
        SetShutdownBlockReason(window, nullptr);
    }
}

void ShowErrorBox(HWND owner, const std::string& caption, const std::string& text) {
    ::MessageBoxW(owner, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(),
                  MB_OK | MB_ICONSTOP);
}

TForm1::TForm1() : TForm1(Win32Machine()) {}

TForm1::TForm1(std::unique_ptr<TSerialLink> comPort, std::vector<std::string> ports)
    : TForm1(lumara::app::FixedPorts(std::move(comPort), std::move(ports))) {}

TForm1::TForm1(lumara::app::TWindowSystem system)
    : TForm1(lumara::app::StartWindow(system), system) {}

TForm1::TForm1(lumara::app::TWindowStart start, lumara::app::TWindowSystem system)
    : m_comPort1(std::move(start.link)),
      m_settings(system.settings),
      m_errorBox(ShowErrorBox),
      m_sessionBlock(BlockSessionEnd) {
    RegisterWindowClass(WindowProc);
    m_window = ::CreateWindowExW(kWindowExStyle, kWindowClass, WideFromUtf8(kCaption).c_str(),
                                 kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, kClient.cx, kClient.cy,
                                 nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (m_window == nullptr) {
        RaiseLastOSError();
    }
    // The window reaches this object from its first message on: should the rest of the
    // construction fail, no destructor runs, so the window is taken away here before the error
    // leaves, and no later message finds the object that was never made.
    try {
        // The system menu of a dialog frame: Move and Close.
        const HMENU menu = ::GetSystemMenu(m_window, FALSE);
        for (const UINT command : {SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE}) {
            ::DeleteMenu(menu, command, MF_BYCOMMAND);
        }
        CreateControls(start, system);
        ApplyDpi(WindowDpi(m_window));
        m_trustProblem = lumara::app::TrustProblemText(start.trusted);
        m_startButton.Trust(std::move(start.trusted));
    } catch (...) {
        const HWND window = m_window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        m_window = nullptr;
        ::DestroyWindow(window);
        throw;
    }
}

TForm1::~TForm1() {
    if (m_window != nullptr) {
        Close();
    }
}

void TForm1::Close() {
    // Destroying the window moves the focus out of the port field (CBN_KILLFOCUS): a name typed
    // there is not taken, and no error box shows once the window is going.
    m_closing = true;
    ::DestroyWindow(m_window);
}

void TForm1::CreateControls(lumara::app::TWindowStart& start, lumara::app::TWindowSystem& system) {
    CreateControl(m_window, kLabel1, WC_STATICW, "Порт", WS_VISIBLE | SS_LEFT | SS_NOPREFIX);
    // Drawn here, so that its text sits in the middle of the field at every pixels per inch.
    const HWND combo = CreateControl(m_window, kComComboBox1, WC_COMBOBOXW, "",
                                     WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL |
                                         CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
    CreateControl(m_window, kLabel2, WC_STATICW, "Файл", WS_VISIBLE | SS_LEFT | SS_NOPREFIX);
    m_filenameEdit1 = std::make_unique<TFilenameEdit>(
        m_window, kFilenameEdit1, LUMARA_IDI_BROWSE_GLYPH, LUMARA_IDI_BROWSE_GLYPH_DISABLED);
    CreateControl(m_window, kStartBtn, WC_BUTTONW, "Обновление",
                  WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON);
    CreateControl(m_window, kMemo1, WC_EDITW, "",
                  WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                  WS_EX_CLIENTEDGE);
    CreateControl(m_window, kProgressBar1, PROGRESS_CLASSW, "", 0);  // hidden at start
    ::SendMessageW(Control(kMemo1), EM_SETLIMITTEXT, 0, 0);          // the log never stops growing
    ::SendMessageW(Control(kProgressBar1), PBM_SETRANGE32, 0, 100);

    m_comComboBox1 =
        std::make_unique<TComComboBox>(combo, *m_comPort1, std::move(start.ports),
                                       std::move(system.listPorts), std::move(system.describePort));
    m_portFieldClick = std::make_unique<TPortFieldClick>(*m_comComboBox1);
    SetWindowText(m_filenameEdit1->Handle(), start.fileText);
    // Its first reading comes before the font (ApplyDpi, which fits the drop-down then).
    m_portFollower = std::make_unique<TPortFollower>(m_window, system.watchPorts, [this] {
        if (m_comComboBox1->Refresh() && m_font) {
            m_comComboBox1->FitDropDown(m_font.get(), Scale(8, m_dpi));
        }
    });
    m_dropTarget = std::make_unique<TDropTarget>(
        m_window, [this] { return Running(); },
        [this](const std::string& text) { SetWindowText(m_filenameEdit1->Handle(), text); });
    m_taskbarButton = std::make_unique<TTaskbarButton>(m_window);
    m_taskbar = [this](const lumara::app::TTaskbarShown& shown, bool flash) {
        m_taskbarButton->Show(shown);
        if (flash) {
            m_taskbarButton->Flash();
        }
    };
}

void TForm1::ApplyDpi(UINT dpi) {
    m_dpi = dpi;
    m_font = MakeFormFont(dpi);
    for (const TControlId id :
         {kLabel1, kComComboBox1, kLabel2, kFilenameEdit1, kStartBtn, kMemo1, kProgressBar1}) {
        ::SendMessageW(Control(id), WM_SETFONT, reinterpret_cast<WPARAM>(m_font.get()), FALSE);
    }
    SetStartGlyph();
    const RECT frame = WindowRectFor({Scale(kClient.cx, dpi), Scale(kClient.cy, dpi)}, kWindowStyle,
                                     kWindowExStyle, dpi);
    ::SetWindowPos(m_window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
    ::InvalidateRect(m_window, nullptr, TRUE);
}

void TForm1::Layout() {
    for (const TControlPlace& place : kPlaces) {
        const HWND control = Control(place.id);
        RECT rect{Scale(place.x, m_dpi), Scale(place.y, m_dpi), 0, 0};
        if (place.width == 0) {
            const SIZE text = TextSize(control, m_font.get());
            rect.right = rect.left + text.cx;
            rect.bottom = rect.top + text.cy;
        } else {
            rect.right = rect.left + Scale(place.width, m_dpi);
            rect.bottom = rect.top + Scale(place.height, m_dpi);
        }
        if (place.id == kFilenameEdit1) {
            m_filenameEdit1->Place(rect);
        } else if (place.id == kComComboBox1) {
            // The selection field takes the stored height; the list drops below it.
            const int field = rect.bottom - rect.top;
            const int item = LineHeight(control, m_font.get()) + Scale(2, m_dpi);
            ::SendMessageW(control, CB_SETITEMHEIGHT, 0, item);
            ::MoveWindow(control, rect.left, rect.top, rect.right - rect.left,
                         field + kDropDownItems * item + 2, TRUE);
            // The field's height follows the item height of the selection; systems differ in
            // how one gives the other, so it is measured and corrected until it fits.
            auto request = ::SendMessageW(control, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
            for (int attempt = 0; attempt < 4; ++attempt) {
                RECT shown{};
                ::GetWindowRect(control, &shown);
                const int error = field - (shown.bottom - shown.top);
                if (error == 0) {
                    break;
                }
                request += error;
                ::SendMessageW(control, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), request);
            }
            m_comComboBox1->FitDropDown(m_font.get(), Scale(8, m_dpi));
            // The field's text fitted again into the room and the font it has now.
            m_comComboBox1->ShowField();
        } else {
            ::MoveWindow(control, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, TRUE);
        }
    }
    RECT client{};
    ::GetClientRect(m_window, &client);
    const int memoTop = client.bottom - Scale(kMemoHeight, m_dpi);
    const int barTop = memoTop - Scale(kProgressHeight, m_dpi);
    ::MoveWindow(Control(kMemo1), 0, memoTop, client.right, client.bottom - memoTop, TRUE);
    ::MoveWindow(Control(kProgressBar1), 0, barTop, client.right, memoTop - barTop, TRUE);
}

void TForm1::SetStartGlyph() {
    // One picture per button state (normal, hot, pressed, disabled, default, stylus hot): the
    // green arrows, and their grey version while the button is disabled.
    const int size = Scale(16, m_dpi);
    m_startGlyphs.reset(::ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 6, 0));
    const TIcon normal = LoadIconResource(LUMARA_IDI_START_GLYPH, size);
    const TIcon disabled = LoadIconResource(LUMARA_IDI_START_GLYPH_DISABLED, size);
    for (int state = 1; state <= 6; ++state) {
        ::ImageList_AddIcon(m_startGlyphs.get(),
                            state == PBS_DISABLED ? disabled.get() : normal.get());
    }
    BUTTON_IMAGELIST glyphs{};
    glyphs.himl = m_startGlyphs.get();
    glyphs.margin = {Scale(4, m_dpi), 0, 0, 0};
    glyphs.uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
    ::SendMessageW(Control(kStartBtn), BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&glyphs));
}

void TForm1::SetErrorBox(TErrorBox box) {
    m_errorBox = std::move(box);
}

void TForm1::SetSessionBlock(TSessionBlock block) {
    m_sessionBlock = std::move(block);
}

void TForm1::SetTaskbar(TTaskbarShow taskbar) {
    m_taskbar = std::move(taskbar);
}

void TForm1::Show(int showCommand) {
    if (!m_shown) {
        m_shown = true;
        // Centred on the desktop of its monitor.
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        ::GetMonitorInfoW(::MonitorFromWindow(m_window, MONITOR_DEFAULTTOPRIMARY), &monitor);
        RECT frame{};
        ::GetWindowRect(m_window, &frame);
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        const RECT& desk = monitor.rcMonitor;
        ::SetWindowPos(m_window, nullptr, desk.left + (desk.right - desk.left - width) / 2,
                       desk.top + (desk.bottom - desk.top - height) / 2, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Placed on another monitor, the window may have to be drawn at that one's pixels per
        // inch.
        if (const UINT dpi = WindowDpi(m_window); dpi != m_dpi) {
            ApplyDpi(dpi);
        }
    }
    ::ShowWindow(m_window, showCommand);
    ::UpdateWindow(m_window);
    ::SetFocus(Control(kStartBtn));
}

void TForm1::StartBtnClick() {
    if (Running()) {
        return;  // a click from the run's message pump starts nothing
    }
    if (!m_comComboBox1->ApplyTyped([this](const std::string& error) { ShowError(error); },
                                    /*again=*/true)) {
        return;  // the error box has said what is wrong with the typed port
    }
    if (m_settings) {
        lumara::app::RememberRun(*m_settings, m_comPort1->Port(),
                                 WindowText(m_filenameEdit1->Handle()));
    }
    m_taskbarProgress.RunStarted();
    m_taskbar(m_taskbarProgress.Shown(), false);
    const bool close = m_startButton.Click(*m_comPort1, *this, [this](const std::string& message) {
        m_taskbarProgress.Failed();
        m_taskbar(m_taskbarProgress.Shown(), false);
        ShowError(message);
    });
    // In front: shown, not minimised, and the window the operator works in.
    const bool inFront = m_window != nullptr && ::IsWindowVisible(m_window) &&
                         !::IsIconic(m_window) && ::GetForegroundWindow() == m_window;
    const bool flash = m_taskbarProgress.RunEnded(inFront);
    m_taskbar(m_taskbarProgress.Shown(), flash);
    if (m_sessionBlocked) {
        m_sessionBlocked = false;
        m_sessionBlock(m_window, std::nullopt);
    }
    m_sessionEnded = false;
    if (m_quitSeen) {
        m_quitSeen = false;
        ::PostQuitMessage(m_quitCode);
    }
    if (close && m_window != nullptr) {
        Close();
    }
}

void TForm1::ReportTrustProblem() {
    if (m_trustProblem) {
        ShowError(*m_trustProblem);
    }
}

void TForm1::ShowError(const std::string& message) {
    const lumara::app::TErrorBoxText box = lumara::app::ErrorBoxFor(ExecutablePath(), message);
    m_errorBox(m_window, box.caption, box.text);
}

void TForm1::ApplyPort() {
    const HWND combo = Control(kComComboBox1);
    const auto index = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (index < 0) {
        return;
    }
    try {
        m_comPort1->SetPort(m_comComboBox1->PortAt(static_cast<int>(index)));
    } catch (const std::exception& error) {
        ShowError(ErrorMessage(error));
    }
    // A port that had gone and was left for another is no longer shown.
    m_comComboBox1->Refresh();
}

void TForm1::Log(std::string_view line) {
    if (m_sessionEnded) {
        return;
    }
    m_taskbarProgress.Logged(line);
    const HWND memo = Control(kMemo1);
    const int length = ::GetWindowTextLengthW(memo);
    const std::wstring text = (length > 0 ? L"\r\n" : L"") + EditLines(line);
    ::SendMessageW(memo, EM_SETSEL, static_cast<WPARAM>(length), length);
    ::SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageW(memo, EM_SCROLLCARET, 0, 0);
}

std::string TForm1::FileName() {
    return m_filenameEdit1->FileName();
}

void TForm1::SetStartEnabled(bool enabled) {
    const HWND start = Control(kStartBtn);
    const HWND combo = Control(kComComboBox1);
    const HWND field = m_filenameEdit1->Handle();
    const HWND focused = ::GetFocus();
    // The port field takes a typed port: the focus is its edit's, a child of the combo box.
    const bool onSelector = focused != nullptr && (focused == combo || ::IsChild(combo, focused));
    const lumara::app::TStartEnabling shown =
        lumara::app::StartEnabling(enabled, focused == start   ? lumara::app::TFocus::StartButton
                                            : onSelector       ? lumara::app::TFocus::PortSelector
                                            : focused == field ? lumara::app::TFocus::FileField
                                                               : lumara::app::TFocus::Elsewhere);
    if (shown.focusToWindow) {
        ::SetFocus(m_window);
    }
    ::EnableWindow(start, shown.startEnabled ? TRUE : FALSE);
    ::EnableWindow(combo, shown.selectorEnabled ? TRUE : FALSE);
    m_filenameEdit1->SetEnabled(shown.fileEnabled);
}

void TForm1::HoldStill(bool held) {
    // The port holds still while the run opens it on its worker thread (another port picked then
    // would change the link under the open); the start button stays as it is (a click meanwhile
    // starts nothing).
    const HWND combo = Control(kComComboBox1);
    const HWND focused = ::GetFocus();
    if (held && focused != nullptr && (focused == combo || ::IsChild(combo, focused))) {
        ::SetFocus(m_window);
    }
    ::EnableWindow(combo, held ? FALSE : TRUE);
}

void TForm1::SetProgressMax(std::uint64_t maximum) {
    ::SendMessageW(Control(kProgressBar1), PBM_SETRANGE32, 0, m_progressScale.SetMaximum(maximum));
    m_taskbarProgress.SetMaximum(maximum);
    m_taskbar(m_taskbarProgress.Shown(), false);
}

void TForm1::SetProgress(std::uint64_t position) {
    ::SendMessageW(Control(kProgressBar1), PBM_SETPOS,
                   static_cast<WPARAM>(m_progressScale.Position(position)), 0);
    m_taskbarProgress.SetPosition(position);
    m_taskbar(m_taskbarProgress.Shown(), false);
}

void TForm1::ShowProgress() {
    ::ShowWindow(Control(kProgressBar1), SW_SHOWNA);
}

void TForm1::ProcessMessages() {
    if (m_sessionEnded && Running() && !m_blockPump.BlockUnderWay()) {
        // The session's end stopped the run: it goes no further than its error trap.
        throw Exception(std::string(lumara::app::kSessionEnded));
    }
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            m_quitSeen = true;
            m_quitCode = static_cast<int>(message.wParam);
            return;
        }
        if (m_window == nullptr || !::IsDialogMessageW(m_window, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* form = static_cast<TForm1*>(create->lpCreateParams);
        form->m_window = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return form->OnMessage(message, wParam, lParam);
}

LRESULT TForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            return OnCommand(LOWORD(wParam), HIWORD(wParam));
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) == Control(kMemo1)) {
                // The log is read-only but keeps the colours of an edit.
                const auto dc = reinterpret_cast<HDC>(wParam);
                ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
                ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
            }
            break;
        case WM_CTLCOLOREDIT:
            // The port field greyed while it shows a port that has gone.
            if (m_comComboBox1 && reinterpret_cast<HWND>(lParam) == m_comComboBox1->Field() &&
                m_comComboBox1->FieldGone() && ::GetFocus() != m_comComboBox1->Field()) {
                ::SetTextColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(COLOR_GRAYTEXT));
                ::SetBkColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(COLOR_WINDOW));
                return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
            }
            break;
        case WM_MEASUREITEM: {
            // Until the form's font is set: the field's height is corrected by Layout.
            auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            measure->itemHeight = static_cast<UINT>(Scale(13, m_dpi));
            return TRUE;
        }
        case WM_DRAWITEM:
            if (wParam == kComComboBox1) {
                m_comComboBox1->DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), m_dpi);
            }
            return TRUE;
        case WM_ACTIVATE:
            // As a dialog does: the control that had the focus gets it back.
            if (LOWORD(wParam) == WA_INACTIVE) {
                m_focusWhenInactive = ::GetFocus();
            } else if (m_focusWhenInactive != nullptr && ::IsWindow(m_focusWhenInactive) &&
                       ::IsWindowEnabled(m_focusWhenInactive)) {
                ::SetFocus(m_focusWhenInactive);
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            ApplyDpi(HIWORD(wParam));
            ::SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            Layout();
            return 0;
        }
        case WM_CLOSE:
            // During a run the request is only noted: StartBtnClick closes the window once the
            // run has returned.
            if (m_startButton.CloseAsked()) {
                Close();
            }
            return 0;
        case WM_QUERYENDSESSION:
            // A log-off, a shutdown or a restart while blocks are being sent would leave the
            // detector half-written: the session waits for the run's end, and the system shows
            // the operator why.
            if (!m_startButton.SessionEndAsked()) {
                m_sessionBlocked = true;
                m_sessionBlock(m_window, std::string(lumara::app::kSessionEndRefused));
                return FALSE;
            }
            // The run has ended (its error box may still show): the reason it gave goes too.
            if (m_sessionBlocked) {
                m_sessionBlocked = false;
                m_sessionBlock(m_window, std::nullopt);
            }
            return TRUE;
        case WM_ENDSESSION:
            // Only the run itself is stopped by it; an error box left by a run that has ended
            // has nothing to say of the session.
            if (wParam != FALSE && m_startButton.Uploading()) {
                OnSessionEnd();
            }
            return 0;
        case WM_DESTROY:
            if (m_quitWhenClosed) {
                ::PostQuitMessage(0);
            }
            break;
        case WM_NCDESTROY: {
            const HWND window = m_window;
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            m_window = nullptr;
            return ::DefWindowProcW(window, message, wParam, lParam);
        }
        default:
            break;
    }
    return ::DefWindowProcW(m_window, message, wParam, lParam);
}

LRESULT TForm1::OnCommand(int id, int code) {
    if (id == kStartBtn && code == BN_CLICKED) {
        StartBtnClick();
    } else if (id == kComComboBox1 && code == CBN_SELCHANGE) {
        ApplyPort();
    } else if (id == kComComboBox1 && code == CBN_DROPDOWN && m_comComboBox1->Refresh()) {
        m_comComboBox1->FitDropDown(m_font.get(), Scale(8, m_dpi));
    } else if (id == kComComboBox1 && code == CBN_SETFOCUS) {
        m_comComboBox1->Editing();
    } else if (id == kComComboBox1 && code == CBN_KILLFOCUS && !Running() && !m_closing) {
        // A port typed into the field is taken when the field is left, or on Enter.
        m_comComboBox1->ApplyTyped([this](const std::string& error) { ShowError(error); },
                                   /*again=*/false);
    } else if (id == IDOK && ::GetFocus() == Control(kStartBtn)) {
        // Enter on the focused start button presses it; elsewhere Enter and Esc do nothing.
        StartBtnClick();
    } else if (id == IDOK && ::GetParent(::GetFocus()) == Control(kComComboBox1)) {
        m_comComboBox1->ApplyTyped([this](const std::string& error) { ShowError(error); },
                                   /*again=*/false);
    }
    return 0;
}

int RunMessageLoop(const TForm1& form) {
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (form.Handle() == nullptr || !::IsDialogMessageW(form.Handle(), &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}

}  // namespace lumara::win32
