// The Win32 window, driven by its own messages as the operator's clicks and keys send them: the
// form and its controls at the pixels per inch of the screen, the port selector, the file field,
// the keys, the error box, and whole runs against the simulated device.
//
// scripts/test-windows runs this under wine on a virtual display, with lumara-devsim accepting
// every block behind the COM port LUMARA_TEST_PORT (writing what it accepts to the file
// LUMARA_TEST_RECEIVED), LUMARA_TEST_MISSING_PORT naming a COM port that does not exist and
// LUMARA_TEST_DPI the pixels per inch the display is set to; for the runs at line speed,
// LUMARA_TEST_NOISY_PORT leads to a device at 115200 baud rejecting the first block 8 times and
// LUMARA_TEST_SILENT_PORT to one at 115200 baud that never answers. Without them the device tests
// skip.

#include "win32_api.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeLink.h"
#include "Files.h"
#include "Firmware.h"
#include "GuideBench.h"
#include "Lateness.h"
#include "Pictures.h"
#include "UnitMain.h"
#include "Win32Ui.h"
#include "link/ComPort.h"
#include "link/LinkWrapper.h"
#include "win32_text.h"
#include "win32_window_thread.h"

namespace lumara::win32 {
namespace {

using Lines = std::vector<std::string>;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The client rectangle of a control in its parent's client coordinates.
RECT PlaceOf(HWND control) {
    RECT rect{};
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::string ClassOf(HWND window) {
    wchar_t name[64] = {};
    const int length = ::GetClassNameW(window, name, 64);
    return Utf8FromWide(std::wstring_view(name, static_cast<std::size_t>(length)));
}

LONG_PTR Style(HWND window) {
    return ::GetWindowLongPtrW(window, GWL_STYLE);
}

// The log's lines as the edit control holds them.
Lines LogLines(HWND memo) {
    const std::string text = WindowText(memo);
    Lines lines;
    if (text.empty()) {
        return lines;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The face the form's font should have: LUMARA_TEST_FONT where the lane knows it (MS Sans Serif
// at 96 dpi on a Russian system), else the system's message font.
std::string FormFontFace() {
    const std::string named = Env("LUMARA_TEST_FONT");
    if (!named.empty()) {
        return named;
    }
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
    return Utf8FromWide(metrics.lfMessageFont.lfFaceName);
}

struct TErrorBoxCall {
    std::string caption;
    std::string text;
};

// A link that passes every call on to another and runs `onWrite` as each block is sent, on the
// window's thread (the block's own thread waits for it): the window seen while the upload is
// under way.
class TWatchedLink final : public TLinkWrapper {
public:
    explicit TWatchedLink(std::unique_ptr<TSerialLink> link)
        : TLinkWrapper(*link), m_link(std::move(link)) {}
    std::function<void()> onWrite;
    std::function<void()> onClose;
    std::function<void()> onPort;

    std::string Port() const override {
        if (onPort) {
            onPort();
        }
        return m_link->Port();
    }
    TBlockReply SendBlock(std::span<const std::uint8_t> block) override {
        if (onWrite) {
            m_onWindow.Run(onWrite);
        }
        return m_link->SendBlock(block);
    }
    void Close() noexcept override {
        if (onClose) {
            onClose();
        }
        m_link->Close();
    }

private:
    std::unique_ptr<TSerialLink> m_link;
    test::TOnWindowThread m_onWindow;
};

// The window over a link, with its error box and file dialog recorded.
class WindowTest : public ::testing::Test {
protected:
    void Make(std::unique_ptr<TSerialLink> link, std::vector<std::string> ports) {
        app::TWindowSystem system = app::FixedPorts(std::move(link), std::move(ports));
        if (trustedKey) {
            system.trustedKeys = [key = *trustedKey] { return trust::LoadTrustedKeys("", {key}); };
        }
        form = std::make_unique<TForm1>(std::move(system));
        form->SetErrorBox([this](HWND, const std::string& caption, const std::string& text) {
            boxes.push_back({caption, text});
        });
        form->SetSessionBlock([this](HWND window, const std::optional<std::string>& reason) {
            EXPECT_EQ(window, form->Handle());
            sessionBlocks.push_back(reason);
        });
        form->FilenameEdit1().SetFileDialog([this](HWND, const TFileDialogSetup& setup) {
            dialogs.push_back(setup);
            return dialogAnswer;
        });
    }
    // The window over a scripted link on COM1, listing COM1, COM5 and COM12.
    test::TFakeLink& MakeScripted() {
        auto link = std::make_unique<test::TFakeLink>();
        test::TFakeLink& scripted = *link;
        Make(std::move(link), {"COM5", "COM12", "COM1"});
        return scripted;
    }
    HWND Control(TControlId id) const { return form->Control(id); }
    void Click(TControlId id) const { ::SendMessageW(Control(id), BM_CLICK, 0, 0); }
    void Pick(int index) const {
        const HWND combo = Control(kComComboBox1);
        ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        ::SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(kComComboBox1, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(combo));
    }
    // Picks `port` in the selector, as the operator does.
    void PickPort(const std::string& port) const {
        const HWND combo = Control(kComComboBox1);
        const auto index = ::SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(WideFromUtf8(port).c_str()));
        ASSERT_GE(index, 0) << port << " is not listed";
        Pick(static_cast<int>(index));
        ASSERT_EQ(form->ComPort1().Port(), port);
    }
    void SetFileText(const std::string& text) const {
        SetWindowText(Control(kFilenameEdit1), text);
    }
    // A key pressed and released on the focused control, through the window's message pump.
    void Key(UINT key, bool alt = false) const {
        const HWND focused = ::GetFocus();
        const UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
        const UINT up = alt ? WM_SYSKEYUP : WM_KEYUP;
        const LPARAM altBit = alt ? (1 << 29) : 0;
        ::PostMessageW(focused, down, key, 1 | altBit);
        if (key == VK_RETURN || key == VK_ESCAPE || key == VK_SPACE) {
            ::PostMessageW(focused, WM_CHAR, key, 1 | altBit);
        }
        ::PostMessageW(focused, up, key, 1 | altBit | (1 << 30) | (1u << 31));
        form->ProcessMessages();
    }
    Lines Log() const { return LogLines(Control(kMemo1)); }
    int Scaled(int pixels) const { return Scale(pixels, form->Dpi()); }
    // A click on the port field's edit, `across` its width (0 its left edge, 1 its right), as
    // the desktop delivers it, through the window's message pump.
    void ClickField(double across) const {
        const HWND field = form->ComComboBox1().Field();
        RECT room{};
        ::GetClientRect(field, &room);
        const LPARAM at = MAKELPARAM(static_cast<int>((room.right - room.left) * across),
                                     (room.bottom - room.top) / 2);
        ::PostMessageW(field, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(field, WM_LBUTTONUP, 0, at);
        form->ProcessMessages();
    }
    // Letters typed on the focused control, through the window's message pump.
    void Type(const char* text) const {
        for (const wchar_t letter : WideFromUtf8(text)) {
            ::PostMessageW(::GetFocus(), WM_CHAR, letter, 1);
            form->ProcessMessages();
        }
    }
    bool Dropped() const {
        return ::SendMessageW(Control(kComComboBox1), CB_GETDROPPEDSTATE, 0, 0) != FALSE;
    }

    test::TTempDir dir;
    // The key file the window made by Make trusts, as if installed; none: no key is trusted.
    std::optional<std::string> trustedKey;
    std::unique_ptr<TForm1> form;
    std::vector<TErrorBoxCall> boxes;
    // What the window told the system about the session's end: a reason, or none any more.
    std::vector<std::optional<std::string>> sessionBlocks;
    std::vector<TFileDialogSetup> dialogs;
    std::optional<std::string> dialogAnswer;
};

// ---- the form ----------------------------------------------------------------------------------

// The window reaches its object from its first message on; a construction that fails after the
// window was made (here the link cannot say its port while the selector is filled) leaves no
// window behind that would reach an object never made.
TEST(WindowConstructionTest, FailureAfterTheWindowWasMadeLeavesNoWindow) {
    auto link = std::make_unique<TWatchedLink>(std::make_unique<test::TFakeLink>());
    link->onPort = [] { throw std::runtime_error("the link has no port"); };
    EXPECT_THROW(TForm1(std::move(link), {"COM1"}), std::runtime_error);
    EXPECT_EQ(::FindWindowW(L"TForm1", nullptr), nullptr);
    // What was still on its way to the window goes nowhere.
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::DispatchMessageW(&message);
    }
}

TEST_F(WindowTest, FormAndControlsAtTheirPlacesForThePixelsPerInch) {
    MakeScripted();
    const std::string dpi = Env("LUMARA_TEST_DPI");
    if (!dpi.empty()) {
        ASSERT_EQ(form->Dpi(), static_cast<UINT>(std::stoi(dpi))) << "the display's setting";
    }
    const HWND window = form->Handle();
    EXPECT_EQ(WindowText(window), "обновление ПО металлодетектора \"ЛУМАРА\"");
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, Scaled(370));
    EXPECT_EQ(client.bottom, Scaled(289));
    // A dialog frame: the close box only, not resizable.
    const LONG_PTR style = Style(window);
    EXPECT_TRUE((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) != 0);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    EXPECT_NE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME, 0);
    EXPECT_EQ(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
    EXPECT_NE(::GetClassLongPtrW(window, GCLP_HICON), 0);

    struct Expected {
        TControlId id;
        const char* cls;
        int x, y, width, height;  // 96-dpi pixels; width 0: sized to the caption
        const char* text;
        bool visible;
        bool tabStop;
    };
    const Expected controls[] = {
        {kLabel1, "Static", 16, 16, 0, 0, "Порт", true, false},
        {kComComboBox1, "ComboBox", 72, 12, 145, 21, "COM1", true, false},
        {kLabel2, "Static", 20, 56, 0, 0, "Файл", true, false},
        {kFilenameEdit1, "Edit", 68, 52, 297, 21, "", true, false},
        {kStartBtn, "Button", 124, 92, 109, 25, "Обновление", true, true},
        {kProgressBar1, "msctls_progress32", 0, 132, 370, 16, "", false, false},
        {kMemo1, "Edit", 0, 148, 370, 141, "", true, true},
    };
    for (const Expected& c : controls) {
        SCOPED_TRACE(c.text[0] != '\0' ? c.text : ClassOf(Control(c.id)));
        const HWND control = Control(c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(ClassOf(control), c.cls);
        const RECT at = PlaceOf(control);
        // Rounded once per coordinate: a pixel either way at other pixels per inch.
        const int slack = form->Dpi() == kDesignDpi ? 0 : 1;
        EXPECT_NEAR(at.left, Scaled(c.x), slack);
        EXPECT_NEAR(at.top, Scaled(c.y), slack);
        if (c.width == 0) {
            EXPECT_GT(at.right - at.left, 0);
            EXPECT_GT(at.bottom - at.top, 0);
        } else {
            EXPECT_NEAR(at.right - at.left, Scaled(c.width), slack);
            EXPECT_NEAR(at.bottom - at.top, Scaled(c.height), slack);
        }
        EXPECT_EQ(WindowText(control), c.text);
        EXPECT_EQ((Style(control) & WS_VISIBLE) != 0, c.visible);
        EXPECT_EQ((Style(control) & WS_TABSTOP) != 0, c.tabStop);
        // The form's font, at this pixels per inch.
        LOGFONTW font{};
        ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)),
                     sizeof(font), &font);
        EXPECT_EQ(font.lfHeight, -::MulDiv(8, static_cast<int>(form->Dpi()), 72));
        EXPECT_EQ(Utf8FromWide(font.lfFaceName), FormFontFace());
    }
    // The log lies lowest, the bar directly above it; neither scrolls, the log wraps.
    EXPECT_EQ(PlaceOf(Control(kMemo1)).bottom, client.bottom);
    EXPECT_EQ(PlaceOf(Control(kProgressBar1)).bottom, PlaceOf(Control(kMemo1)).top);
    const LONG_PTR memo = Style(Control(kMemo1));
    EXPECT_NE(memo & ES_MULTILINE, 0);
    EXPECT_NE(memo & ES_READONLY, 0);
    EXPECT_EQ(memo & (WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL), 0);
    // A drop-down whose field takes a port typed in (a device server's).
    EXPECT_EQ(Style(Control(kComComboBox1)) & CBS_DROPDOWNLIST, CBS_DROPDOWN);
    EXPECT_EQ(::SendMessageW(Control(kProgressBar1), PBM_GETRANGE, FALSE, 0), 100);

    // The browse button lies over the field's right end, inside its frame, square, above it.
    const HWND browse = form->FilenameEdit1().Button();
    RECT field{};
    ::GetClientRect(Control(kFilenameEdit1), &field);
    ::MapWindowPoints(Control(kFilenameEdit1), window, reinterpret_cast<POINT*>(&field), 2);
    const RECT button = PlaceOf(browse);
    EXPECT_EQ(button.right, field.right);
    EXPECT_EQ(button.top, field.top);
    EXPECT_EQ(button.bottom, field.bottom);
    EXPECT_EQ(button.right - button.left, field.bottom - field.top);
    const POINT middle{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
    EXPECT_EQ(::ChildWindowFromPointEx(window, middle, CWP_SKIPINVISIBLE), browse) << "on top";

    // The start button's glyph: one picture per state, Scaled(16) square.
    BUTTON_IMAGELIST glyphs{};
    ASSERT_TRUE(
        ::SendMessageW(Control(kStartBtn), BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&glyphs)));
    EXPECT_EQ(::ImageList_GetImageCount(glyphs.himl), 6);
    int width = 0;
    int height = 0;
    ::ImageList_GetIconSize(glyphs.himl, &width, &height);
    EXPECT_EQ(width, Scaled(16));
    EXPECT_EQ(height, Scaled(16));
}

TEST_F(WindowTest, CentredWithTheFocusOnTheStartButton) {
    MakeScripted();
    form->Show(SW_SHOWNORMAL);
    RECT frame{};
    ::GetWindowRect(form->Handle(), &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(form->Handle(), MONITOR_DEFAULTTOPRIMARY), &monitor);
    EXPECT_NEAR(frame.left + frame.right, monitor.rcMonitor.left + monitor.rcMonitor.right, 2);
    EXPECT_NEAR(frame.top + frame.bottom, monitor.rcMonitor.top + monitor.rcMonitor.bottom, 2);
    EXPECT_EQ(::GetFocus(), Control(kStartBtn));
    // Tab goes to the log and back: the selector and the field are not tab stops.
    EXPECT_EQ(::GetNextDlgTabItem(form->Handle(), Control(kStartBtn), FALSE), Control(kMemo1));
    EXPECT_EQ(::GetNextDlgTabItem(form->Handle(), Control(kMemo1), FALSE), Control(kStartBtn));
}

// ---- keys --------------------------------------------------------------------------------------

TEST_F(WindowTest, EnterOrSpaceOnTheStartButtonStartsARunEnterAndEscInTheFieldDoNot) {
    test::TFakeLink& link = MakeScripted();
    form->Show(SW_SHOWNORMAL);
    ASSERT_EQ(::GetFocus(), Control(kStartBtn));
    // An empty file name fails to open: the run's three lines, the button usable again.
    Key(VK_RETURN);
    Lines log = Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "Открываем COM1");
    EXPECT_EQ(log[1].rfind("Ошибка: ", 0), 0u) << log[1];
    EXPECT_EQ(log.back(), "Закрываем COM1");
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "open"), 1);
    EXPECT_TRUE(::IsWindowEnabled(Control(kStartBtn)));

    ::SetFocus(Control(kStartBtn));
    Key(VK_SPACE);
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "open"), 2);

    // In the file field Enter and Esc do nothing; Alt+Down opens the file dialog.
    ::SetFocus(Control(kFilenameEdit1));
    SetFileText("fw.hex");
    const std::size_t lines = Log().size();
    Key(VK_RETURN);
    Key(VK_ESCAPE);
    EXPECT_EQ(Log().size(), lines);
    EXPECT_EQ(WindowText(Control(kFilenameEdit1)), "fw.hex");
    EXPECT_TRUE(::IsWindow(form->Handle()));
    EXPECT_TRUE(dialogs.empty());
    Key(VK_DOWN, true);
    EXPECT_EQ(dialogs.size(), 1u);
    Key(VK_DOWN);
    EXPECT_EQ(dialogs.size(), 1u);
}

// What a timer of the window's thread saw while the port opened.
struct TSeenWhileOpening {
    static inline TForm1* form = nullptr;
    static inline int ticks = 0;
    static inline bool heldStill = true;
    static inline bool clickedAgain = false;

    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        ++ticks;
        heldStill = heldStill && !::IsWindowEnabled(form->Control(kComComboBox1));
        if (ticks == 10 && !clickedAgain) {
            clickedAgain = true;
            ::SendMessageW(form->Control(kStartBtn), BM_CLICK, 0, 0);
        }
    }
};

// A port slow to open (a device server's negotiation, a name's lookup): the open goes on the
// run's worker thread and the window takes its messages meanwhile, the port holding still; a
// second click starts no second run.
TEST_F(WindowTest, TakesItsMessagesWhileThePortIsSlowToOpen) {
    test::TFakeLink& link = MakeScripted();
    form->Show(SW_SHOWNORMAL);
    SetFileText(dir.Write("fw.hex", "0003AABBCC"));
    const DWORD window = ::GetCurrentThreadId();
    DWORD openedOn = window;
    link.onOpen = [&] {
        openedOn = ::GetCurrentThreadId();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    };
    TSeenWhileOpening::form = form.get();
    const UINT_PTR timer = ::SetTimer(form->Handle(), 77, 10, TSeenWhileOpening::Tick);
    Click(kStartBtn);
    ::KillTimer(form->Handle(), timer);

    EXPECT_NE(openedOn, window);
    EXPECT_GE(TSeenWhileOpening::ticks, 20);
    EXPECT_TRUE(TSeenWhileOpening::clickedAgain);
    EXPECT_TRUE(TSeenWhileOpening::heldStill);
    EXPECT_EQ(link.opens, 1);
    EXPECT_EQ(Log(),
              (Lines{"Открываем COM1", "Открыт файл " + dir.File("fw.hex") + " , прочитано 10 байт",
                     "Файл загружен.", "Закрываем COM1"}));
    EXPECT_TRUE(::IsWindowEnabled(Control(kComComboBox1)));
    EXPECT_TRUE(::IsWindowEnabled(form->FilenameEdit1().Handle()));
}

// ---- the port selector -------------------------------------------------------------------------

TEST_F(WindowTest, PortListSortedTheLinksPortSelectedPickingSetsTheLink) {
    test::TFakeLink& link = MakeScripted();
    const HWND combo = Control(kComComboBox1);
    ASSERT_EQ(::SendMessageW(combo, CB_GETCOUNT, 0, 0), 3);
    Lines items;
    for (int k = 0; k < 3; ++k) {
        wchar_t text[32] = {};
        ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(text));
        items.push_back(Utf8FromWide(text));
    }
    EXPECT_EQ(items, (Lines{"COM1", "COM12", "COM5"}));
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(link.calls.empty()) << "nothing is applied at start";

    // The list's entries are a line of text high, whatever the field shows.
    const auto itemHeight = ::SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0);
    EXPECT_GE(itemHeight, Scaled(13));
    EXPECT_LE(itemHeight, Scaled(20));

    Pick(2);
    EXPECT_EQ(link.Port(), "COM5");
    Pick(1);
    EXPECT_EQ(link.Port(), "COM12");
    EXPECT_TRUE(boxes.empty());

    // Nothing selected at start (no COM1 listed): the list's entries are as high.
    Make(std::make_unique<test::TFakeLink>(), {"COM3", "COM12"});
    EXPECT_EQ(::SendMessageW(Control(kComComboBox1), CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(::SendMessageW(Control(kComComboBox1), CB_GETITEMHEIGHT, 0, 0), itemHeight);
}

// A device server's port typed into the field: taken when the field is left (CBN_KILLFOCUS) and
// shown last in the list; a name that names no network port goes to the error box once and leaves
// the link as it was; a text typed and not yet taken is taken when «Обновление» is pressed.
TEST_F(WindowTest, TypedPortSetsTheLink) {
    test::TFakeLink& link = MakeScripted();
    const HWND combo = Control(kComComboBox1);
    const auto type = [&](const char* text) {
        ::SetWindowTextW(combo, WideFromUtf8(text).c_str());
    };
    const auto leave = [&] {
        ::SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(kComComboBox1, CBN_KILLFOCUS),
                       reinterpret_cast<LPARAM>(combo));
    };
    // A name the field shows whole (a longer one is shortened: LongNameWindowTest).
    type("rfc2217://box:2217");
    leave();
    EXPECT_EQ(link.Port(), "rfc2217://box:2217");
    ASSERT_EQ(::SendMessageW(combo, CB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(WindowText(combo), "rfc2217://box:2217");
    EXPECT_TRUE(boxes.empty());

    type("tcp://bench-box:70000");
    leave();
    leave();
    EXPECT_EQ(link.Port(), "rfc2217://box:2217");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes[0].text.rfind("Неверное имя сетевого порта tcp://bench-box:70000: порт 70000", 0), 0u)
        << boxes[0].text;

    type("tcp://[fd00::7]:4001");
    link.openError = "Не удалось открыть порт";
    Click(kStartBtn);
    ASSERT_FALSE(link.portsSet.empty());
    EXPECT_EQ(link.portsSet.back(), "tcp://[fd00::7]:4001");
}

// Picking a listed port is what the operator almost always does: until the operator types, a
// click anywhere on the port field drops its list down, as on a drop-down list, and what is typed
// then replaces the port's name, wherever the click was; once the operator is typing, a click
// places the caret and the list stays up. The rows: where on the field the click is.
class PortFieldClickTest : public WindowTest, public ::testing::WithParamInterface<double> {};

TEST_P(PortFieldClickTest, AClickDropsTheListAndWhatIsTypedReplacesTheName) {
    test::TFakeLink& link = MakeScripted();
    form->Show(SW_SHOWNORMAL);
    const HWND field = form->ComComboBox1().Field();
    // Where the run asks for a screenshot, the screen as the click left it and after the typing,
    // beside it, for review.
    const std::string shot = GetParam() < 0.1 ? Env("LUMARA_TEST_SCREENSHOT") : std::string();
    const auto screenshot = [&](const char* suffix) {
        if (shot.size() > 4) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < until) {
                form->ProcessMessages();
                ::Sleep(10);
            }
            EXPECT_TRUE(SaveScreen(shot.substr(0, shot.size() - 4) + suffix));
        }
    };
    ClickField(GetParam());
    EXPECT_TRUE(Dropped());
    EXPECT_EQ(::GetFocus(), field);
    EXPECT_EQ(WindowText(field), "COM1");
    screenshot("-clicked.png");

    Type("COM9");
    EXPECT_EQ(WindowText(field), "COM9");
    EXPECT_FALSE(Dropped());
    screenshot("-typed.png");
    ClickField(0.05);
    EXPECT_FALSE(Dropped());
    Key(VK_END);
    Type("9");
    Key(VK_RETURN);
    EXPECT_EQ(link.Port(), "COM99");
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(WhereOnTheField, PortFieldClickTest, ::testing::Values(0.05, 0.3, 0.9),
                         [](const ::testing::TestParamInfo<double>& row) {
                             return row.param < 0.1   ? std::string("OnTheNamesFirstLetter")
                                    : row.param < 0.5 ? std::string("OnItsLastLetter")
                                                      : std::string("PastItsEnd");
                         });

// The port field has the focus (its edit, a child of the combo box) when a run starts: the
// selector is disabled for the run and the focus goes to the window, as from the file field.
TEST_F(WindowTest, ARunTakesTheFocusFromThePortField) {
    auto watched = std::make_unique<TWatchedLink>(std::make_unique<test::TFakeLink>());
    TWatchedLink& link = *watched;
    Make(std::move(watched), {"COM1", "COM5"});
    form->Show(SW_SHOWNORMAL);
    SetFileText(dir.Write("fw.hex", "00020102"));
    ClickField(0.5);
    ::SendMessageW(Control(kComComboBox1), CB_SHOWDROPDOWN, FALSE, 0);
    ASSERT_EQ(::GetFocus(), form->ComComboBox1().Field());
    std::vector<bool> focusOnWindow;
    link.onWrite = [&] { focusOnWindow.push_back(::GetFocus() == form->Handle()); };
    // Started with the focus left in the field, as a program driving the window starts it.
    ::SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(kStartBtn, BN_CLICKED),
                   reinterpret_cast<LPARAM>(Control(kStartBtn)));
    EXPECT_EQ(focusOnWindow, std::vector<bool>{true});
    EXPECT_TRUE(boxes.empty());
}

// The window closed while the port field holds a name that names no port: its focus leaving the
// field as the window goes shows no error box, and the window is gone at once.
TEST_F(WindowTest, ClosingWithANameThatNamesNoPortShowsNoBox) {
    MakeScripted();
    form->Show(SW_SHOWNORMAL);
    ClickField(0.5);
    Type("tcp://");
    ASSERT_EQ(WindowText(form->ComComboBox1().Field()), "tcp://");
    ::PostMessageW(form->Handle(), WM_CLOSE, 0, 0);
    form->ProcessMessages();
    EXPECT_EQ(form->Handle(), nullptr);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

TEST_F(WindowTest, MachineWindowListsTheRegistrysPortsAndOpensNothing) {
    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->ComPort1().Port(), "COM1");
    EXPECT_FALSE(form->ComPort1().Connected());
    const std::vector<std::string> ports = ListSerialPorts();
    const HWND combo = Control(kComComboBox1);
    EXPECT_EQ(::SendMessageW(combo, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(ports.size()));
    const bool listsCom1 = std::find(ports.begin(), ports.end(), "COM1") != ports.end();
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0) == 0, listsCom1);
}

// ---- the file field ----------------------------------------------------------------------------

TEST_F(WindowTest, FileFieldGivesTheRunsNameAndTheDialogAnswerIsQuoted) {
    MakeScripted();
    form->Show(SW_SHOWNORMAL);
    const std::string withBlank = dir.Write("fw new.hex", "0000");
    SetFileText(withBlank);
    EXPECT_EQ(form->FileName(), withBlank) << "an existing path with a blank stays whole";
    SetFileText("\"" + withBlank + "\" rest");
    EXPECT_EQ(form->FileName(), withBlank);
    SetFileText((dir.Path() / "fw old.hex").string());
    EXPECT_EQ(form->FileName(), (dir.Path() / "fw").string());

    // The browse button: the dialog starts in the field's folder, showing its name.
    SetFileText(withBlank);
    dialogAnswer = "C:\\Мои файлы\\прошивка.hex";
    ::SendMessageW(form->FilenameEdit1().Button(), BM_CLICK, 0, 0);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Список");
    EXPECT_EQ(dialogs[0].filterName, "Все файлы (*.*)");
    EXPECT_EQ(dialogs[0].directory, dir.Path().string() + "\\");
    EXPECT_EQ(dialogs[0].fileName, "fw new.hex");
    EXPECT_EQ(WindowText(Control(kFilenameEdit1)), "\"C:\\Мои файлы\\прошивка.hex\"");
    EXPECT_EQ(::GetFocus(), Control(kFilenameEdit1));
    EXPECT_EQ(form->FileName(), "C:\\Мои файлы\\прошивка.hex");

    // Cancel leaves the text; the next use starts where the last one ended.
    dialogAnswer.reset();
    SetFileText("");
    ::SendMessageW(form->FilenameEdit1().Button(), BM_CLICK, 0, 0);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].directory, "C:\\Мои файлы");
    EXPECT_EQ(dialogs[1].fileName, "прошивка.hex");
    EXPECT_EQ(WindowText(Control(kFilenameEdit1)), "");
}

// ---- errors outside the run --------------------------------------------------------------------

TEST_F(WindowTest, PortThatCannotBeOpenedReachesTheErrorBox) {
    const std::string missing = Env("LUMARA_TEST_MISSING_PORT");
    if (missing.empty()) {
        GTEST_SKIP() << "scripts/test-windows names a COM port that does not exist";
    }
    Make(MakeComPort(missing), {missing});
    SetFileText(dir.Write("fw.hex", "0000"));
    Click(kStartBtn);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "lumara_win32_window_tests");
    EXPECT_EQ(boxes[0].text.rfind("Не удалось открыть порт " + missing, 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[0].text.back(), '.');
    EXPECT_TRUE(Log().empty()) << "no line of the run's own";
    EXPECT_TRUE(::IsWindowEnabled(Control(kStartBtn)));
    EXPECT_FALSE(form->Running());
}

// While the error box of a run that failed to open its port shows, the run has ended: the system
// may end the session, even by force, and the log gets no line of it.
TEST_F(WindowTest, AnErrorBoxLetsTheSessionEndAndLogsNothingOfIt) {
    const std::string missing = Env("LUMARA_TEST_MISSING_PORT");
    if (missing.empty()) {
        GTEST_SKIP() << "scripts/test-windows names a COM port that does not exist";
    }
    Make(MakeComPort(missing), {missing});
    SetFileText(dir.Write("fw.hex", "0000"));
    LRESULT asked = FALSE;
    form->SetErrorBox([&](HWND window, const std::string&, const std::string&) {
        // As the box's own loop passes the system's messages on.
        asked = ::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CRITICAL);
        ::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL);
        boxes.push_back({});
    });
    Click(kStartBtn);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(asked, TRUE);
    EXPECT_TRUE(Log().empty()) << "no line of a run that had ended";
    for (const auto& reason : sessionBlocks) {
        EXPECT_FALSE(reason) << "the session was held: " << *reason;
    }
    EXPECT_FALSE(form->Running());
}

// ---- whole runs against the simulated device ---------------------------------------------------

class DeviceWindowTest : public WindowTest {
protected:
    // Three blocks: 16-byte, empty and 64-byte payloads.
    const std::string kFirmware =
        "0010000102030405060708090A0B0C0D0E0F"
        "0000"
        "0040" +
        std::string(128, 'e');

    void SetUp() override {
        port = Env("LUMARA_TEST_PORT");
        received = Env("LUMARA_TEST_RECEIVED");
        if (port.empty() || received.empty()) {
            GTEST_SKIP() << "no device: scripts/test-windows runs these tests";
        }
        auto link = std::make_unique<TWatchedLink>(MakeComPort(DefaultPortName()));
        watched = link.get();
        Make(std::move(link), ListSerialPorts());
        file = dir.Write("fw.hex", kFirmware);
    }
    std::string Received() const {
        std::ifstream in(received, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Picks the device's port in the selector, as the operator does.
    void PickDevicePort() { PickPort(port); }
    Lines RunLines() const {
        return {"Открываем " + port, "Открыт файл " + file + " , прочитано 172 байт",
                "Файл загружен.", "Закрываем " + port};
    }

    std::string port;
    std::string received;
    std::string file;
    TWatchedLink* watched = nullptr;
};

TEST_F(DeviceWindowTest, UploadMovesTheBarAndHoldsTheButtonAndTheSelector) {
    PickDevicePort();
    form->Show(SW_SHOWNORMAL);
    SetFileText(file);
    struct Seen {
        bool startEnabled;
        bool selectorEnabled;
        bool barVisible;
        int barTop;
        int barPosition;
    };
    std::vector<Seen> seen;
    const HWND bar = Control(kProgressBar1);
    watched->onWrite = [&] {
        seen.push_back({::IsWindowEnabled(Control(kStartBtn)) != 0,
                        ::IsWindowEnabled(Control(kComComboBox1)) != 0, ::IsWindowVisible(bar) != 0,
                        static_cast<int>(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0)),
                        static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0))});
    };
    const std::size_t before = Received().size();
    EXPECT_FALSE(::IsWindowVisible(bar));
    Click(kStartBtn);

    EXPECT_EQ(Log(), RunLines());
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(seen.size(), 3u) << "one write per block";
    const int positions[] = {0, 18, 20};  // the end of the block accepted before
    for (std::size_t k = 0; k < seen.size(); ++k) {
        EXPECT_FALSE(seen[k].startEnabled) << k;
        EXPECT_FALSE(seen[k].selectorEnabled) << k;
        EXPECT_TRUE(seen[k].barVisible) << k;
        EXPECT_EQ(seen[k].barTop, 86) << k;
        EXPECT_EQ(seen[k].barPosition, positions[k]) << k;
    }
    EXPECT_TRUE(::IsWindowVisible(bar));
    EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 86);
    EXPECT_TRUE(::IsWindowEnabled(Control(kStartBtn)));
    EXPECT_TRUE(::IsWindowEnabled(Control(kComComboBox1)));
    EXPECT_FALSE(form->ComPort1().Connected());
    const std::vector<std::uint8_t> image = test::Bytes(kFirmware);
    EXPECT_EQ(Received().substr(before), std::string(image.begin(), image.end()));

    // A second run appends its lines below the first's.
    Click(kStartBtn);
    Lines twice = RunLines();
    const Lines again = RunLines();
    twice.insert(twice.end(), again.begin(), again.end());
    EXPECT_EQ(Log(), twice);
}

// With the maker's key installed the window's run takes the maker's file, and refuses it once
// changed: the device gets nothing of it.
TEST_F(DeviceWindowTest, SignedFileLoadsAndAChangedOneReachesNoDevice) {
    // kFirmware's signature by TGuideBench::kMakerKey (minisign -S -t "ЛУМАРА-М, версия 2.4").
    dir.Write("fw.hex.minisig",
              "untrusted comment: signature from minisign secret key\n"
              "RUR7/WE5z1ffz1pfcAWNgi7QN+BJVisUU9M5gFRcPyMuvi6XxjlIgA3PygagGXrIbHDLTGCs8TaiWXqUVd+"
              "s7PpZjDf/CVm/5gk=\n"
              "trusted comment: ЛУМАРА-М, версия 2.4\n"
              "F0W0OIO8lVM6HhDPXztN8Mgs0nlJJOqkULxSwezh44rVfIJOFfwlJnCRFsPiSahQ14K7uNzR48mY7+VTT/"
              "RUCA==\n");
    trustedKey = dir.Write("maker.pub", test::TGuideBench::kMakerKey);
    Make(std::make_unique<TWatchedLink>(MakeComPort(DefaultPortName())), ListSerialPorts());
    PickDevicePort();
    form->Show(SW_SHOWNORMAL);
    SetFileText(file);
    const std::size_t before = Received().size();
    Click(kStartBtn);
    Lines signedRun = RunLines();
    signedRun.insert(signedRun.begin() + 1,
                     "Подпись производителя верна: ключ CFDF57CF3961FD7B, «ЛУМАРА-М, версия 2.4»");
    EXPECT_EQ(Log(), signedRun);
    const std::vector<std::uint8_t> image = test::Bytes(kFirmware);
    EXPECT_EQ(Received().substr(before), std::string(image.begin(), image.end()));

    dir.Write("fw.hex", std::string(kFirmware).replace(4, 1, "1"));  // one digit of the payload
    const std::size_t after = Received().size();
    Click(kStartBtn);
    Lines both = signedRun;
    both.insert(both.end(), {"Открываем " + port,
                             "Ошибка: подпись не сходится с файлом: файл изменён после того, как "
                             "его подписали",
                             "Закрываем " + port});
    EXPECT_EQ(Log(), both);
    EXPECT_EQ(Received().size(), after);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DeviceWindowTest, ClosingDuringTheUploadLetsTheRunFinishThenCloses) {
    PickDevicePort();
    form->Show(SW_SHOWNORMAL);
    SetFileText(file);
    Lines logAtClose;
    watched->onWrite = [&] {
        if (form->Handle() != nullptr && logAtClose.empty()) {
            ::PostMessageW(form->Handle(), WM_CLOSE, 0, 0);  // taken in the next message pump
        }
    };
    watched->onClose = [&] { logAtClose = Log(); };
    const std::size_t before = Received().size();
    const HWND window = form->Handle();
    Click(kStartBtn);
    EXPECT_FALSE(::IsWindow(window)) << "closed once the run returned";
    EXPECT_EQ(form->Handle(), nullptr);
    const Lines lines = RunLines();
    EXPECT_EQ(logAtClose, Lines(lines.begin(), lines.begin() + 3));
    EXPECT_EQ(Received().size() - before, kFirmware.size() / 2) << "every block was still sent";
}

// The system asks every window whether the session may end (a log-off, a shutdown), from
// another thread; during the upload the window refuses, says why, and the run goes on to its end.
TEST_F(DeviceWindowTest, SessionEndIsRefusedDuringTheUploadAndAllowedAfterIt) {
    PickDevicePort();
    form->Show(SW_SHOWNORMAL);
    SetFileText(file);
    const HWND window = form->Handle();
    std::vector<bool> runningAtBlock;
    std::vector<std::size_t> logAtBlock;
    form->SetSessionBlock([&](HWND, const std::optional<std::string>& reason) {
        sessionBlocks.push_back(reason);
        runningAtBlock.push_back(form->Running());
        logAtBlock.push_back(Log().size());
    });
    // The system's question, from a thread of its own: answered in the window's next message
    // pump, or given up after 10 s (kNoAnswer), as Windows gives up on a window that hangs.
    constexpr LRESULT kNotAsked = -1;
    constexpr LRESULT kNoAnswer = -2;
    std::thread system;
    std::atomic<LRESULT> answer{kNotAsked};
    // A loaded machine may start the thread only after the run's pumps between blocks: the last
    // block then waits, taking messages sent from other threads as any pump does, until the
    // question is answered, so that it is answered during the run.
    const auto awaitAnswer = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        MSG message;
        while (answer.load() == kNotAsked && std::chrono::steady_clock::now() < deadline) {
            ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            ::Sleep(1);
        }
    };
    int block = 0;
    watched->onWrite = [&] {
        ++block;
        if (block == 1) {
            system = std::thread([&] {
                DWORD_PTR result = 0;
                answer = ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                               SMTO_NORMAL, 10000, &result) != 0
                             ? static_cast<LRESULT>(result)
                             : kNoAnswer;
            });
        } else if (block == 3) {
            awaitAnswer();
        }
    };
    const std::size_t before = Received().size();
    Click(kStartBtn);
    ASSERT_TRUE(system.joinable());
    system.join();

    EXPECT_EQ(block, 3);
    EXPECT_EQ(answer.load(), FALSE);
    EXPECT_EQ(Log(), RunLines());
    EXPECT_EQ(Received().size() - before, kFirmware.size() / 2) << "every block was still sent";
    // The reason while the run went on (after its opening and file lines), taken back once the
    // run had ended.
    EXPECT_EQ(sessionBlocks,
              (std::vector<std::optional<std::string>>{
                  "Идёт обновление ПО металлодетектора. Дождитесь конца загрузки.", std::nullopt}));
    EXPECT_EQ(runningAtBlock, (std::vector<bool>{true, false}));
    EXPECT_EQ(logAtBlock, (std::vector<std::size_t>{2, 4}));
    // Outside a run the session may end, and nothing is said.
    EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(sessionBlocks.size(), 2u);
}

// The operator tries the file field during the upload: the browse button and Alt+Down open no
// dialog, the field and its button are disabled and the focus left the field for the window.
TEST_F(DeviceWindowTest, FileFieldAndBrowseButtonAreOffDuringTheUpload) {
    PickDevicePort();
    form->Show(SW_SHOWNORMAL);
    SetFileText(file);
    dialogAnswer = "C:\\other.hex";
    const HWND field = Control(kFilenameEdit1);
    const HWND browse = form->FilenameEdit1().Button();
    ::SetFocus(field);
    struct Seen {
        bool fieldEnabled;
        bool browseEnabled;
        bool focusOnWindow;
    };
    std::vector<Seen> seen;
    watched->onWrite = [&] {
        seen.push_back({::IsWindowEnabled(field) != 0, ::IsWindowEnabled(browse) != 0,
                        ::GetFocus() == form->Handle()});
        ::SendMessageW(browse, BM_CLICK, 0, 0);
        ::PostMessageW(browse, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        ::PostMessageW(browse, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
        ::PostMessageW(field, WM_SYSKEYDOWN, VK_DOWN, 1 | (1 << 29));
        form->ProcessMessages();
    };
    Click(kStartBtn);

    EXPECT_EQ(Log(), RunLines());
    ASSERT_EQ(seen.size(), 3u) << "one write per block";
    for (const Seen& s : seen) {
        EXPECT_FALSE(s.fieldEnabled);
        EXPECT_FALSE(s.browseEnabled);
        EXPECT_TRUE(s.focusOnWindow);
    }
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(WindowText(field), file);
    // Usable again after the run.
    EXPECT_TRUE(::IsWindowEnabled(field));
    EXPECT_TRUE(::IsWindowEnabled(browse));
    ::SendMessageW(browse, BM_CLICK, 0, 0);
    EXPECT_EQ(dialogs.size(), 1u);
}

// The longest time the window goes without taking a message, as the desktop sees it: another
// process (lumara_win32_pause_probe) sends it WM_NULL every few milliseconds and times each
// answer, and asks whether the system takes it for hung (IsHungAppWindow). A second into the run
// it asks, as the system does before a log-off, whether the session may end.
class TPauseProbe {
public:
    static constexpr LRESULT kNotAsked = -1;
    static constexpr LRESULT kNoAnswer = -2;

    explicit TPauseProbe(HWND window) {
        static int probes = 0;
        const std::wstring tag =
            std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++probes);
        const std::wstring eventName = L"Local\\LumaraPauseProbe-" + tag;
        m_stop = ::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        wchar_t self[MAX_PATH];
        const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring folder(self, length);
        folder.erase(folder.find_last_of(L"\\/") + 1);
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        m_result = std::wstring(temp) + L"lumara-pause-" + tag + L".txt";
        ::DeleteFileW(m_result.c_str());
        std::wstring command = L"\"" + folder + WideFromUtf8(LUMARA_PAUSE_PROBE) + L"\" " +
                               std::to_wstring(reinterpret_cast<std::uintptr_t>(window)) + L" " +
                               eventName + L" \"" + m_result + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &m_process)) {
            ADD_FAILURE() << "the pause probe did not start";
        }
        // Half a second for it to start, its first messages taken meanwhile.
        for (int k = 0; k < 50 && m_process.hProcess != nullptr; ++k) {
            MSG message;
            ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            if (::WaitForSingleObject(m_process.hProcess, 10) != WAIT_TIMEOUT) {
                break;
            }
        }
    }
    ~TPauseProbe() {
        Stop();
        if (m_stop != nullptr) {
            ::CloseHandle(m_stop);
        }
    }
    // Ends the probe, taking the messages it still sends meanwhile, and reads what it measured.
    void Stop() {
        if (m_process.hProcess == nullptr) {
            return;
        }
        ::SetEvent(m_stop);
        while (::WaitForSingleObject(m_process.hProcess, 1) == WAIT_TIMEOUT) {
            MSG message;
            ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        ::CloseHandle(m_process.hProcess);
        ::CloseHandle(m_process.hThread);
        m_process = {};
        FILE* in = _wfopen(m_result.c_str(), L"r");
        if (in == nullptr) {
            ADD_FAILURE() << "the pause probe wrote no result";
            return;
        }
        long long longest = 0;
        long long at = 0;
        long long session = kNotAsked;
        long long late = 0;
        int hung = 0;
        if (std::fscanf(in, "%lld %lld %d %d %lld %lld", &longest, &at, &m_answers, &hung, &session,
                        &late) != 6) {
            ADD_FAILURE() << "the pause probe's result cannot be read";
        }
        std::fclose(in);
        ::DeleteFileW(m_result.c_str());
        m_longest = static_cast<double>(longest) / 1000;
        m_longestAt = static_cast<double>(at) / 1000;
        m_late = static_cast<double>(late) / 1000;
        m_hung = hung != 0;
        m_sessionAnswer = static_cast<LRESULT>(session);
    }
    double LongestSeconds() const { return m_longest; }
    // When the longest pause began, from the probe's start.
    double LongestAtSeconds() const { return m_longestAt; }
    bool Hung() const { return m_hung; }
    int Answers() const { return m_answers; }
    // How late the probe's own thread woke from its sleeps: the machine's load, as it sees it.
    double LateSeconds() const { return m_late; }
    // The answer to whether the session may end.
    LRESULT SessionAnswer() const { return m_sessionAnswer; }

private:
    HANDLE m_stop = nullptr;
    PROCESS_INFORMATION m_process{};
    std::wstring m_result;
    double m_longest = 0;
    double m_longestAt = 0;
    double m_late = 0;
    bool m_hung = false;
    int m_answers = 0;
    LRESULT m_sessionAnswer = kNotAsked;
};

struct TLongRun {
    const char* name;
    const char* portVariable;           // the device's COM port
    std::vector<std::size_t> payloads;  // of the image's blocks
    bool closeDuringRun;
    const char* verdict;  // the run's third line
    double lineSeconds;   // the least the run takes on the line
};

std::ostream& operator<<(std::ostream& os, const TLongRun& run) {
    return os << run.name;
}

class LongRunWindowTest : public WindowTest, public ::testing::WithParamInterface<TLongRun> {};

// Two blocks of 8 KiB payload on a line at 115200 baud (0.71 s each): against a device that
// rejects the first one 8 times (6.4 s on the line), one that never answers, and a close asked
// for during the run, which waits for its end; and the largest block to a device that never
// answers. The window never goes more than 0.25 s without
// taking its messages, the system never takes it for hung, and a log-off is refused meanwhile.
TEST_P(LongRunWindowTest, AnswersAllThroughTheRun) {
    const TLongRun& row = GetParam();
    const std::string port = Env(row.portVariable);
    if (port.empty()) {
        GTEST_SKIP() << "no device: scripts/test-windows runs these tests";
    }
    auto link = std::make_unique<TWatchedLink>(MakeComPort(DefaultPortName()));
    TWatchedLink& watched = *link;
    Make(std::move(link), ListSerialPorts());
    const std::vector<std::uint8_t> image = test::ChainImage(row.payloads);
    const std::string fw = dir.Write("long.hex", test::HexText(image));
    ASSERT_NO_FATAL_FAILURE(PickPort(port));
    form->Show(SW_SHOWNORMAL);
    SetFileText(fw);
    const HWND window = form->Handle();
    if (row.closeDuringRun) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);  // taken by the run's first message pump
    }

    test::TLateness lateness;
    TPauseProbe probe(window);
    if (row.closeDuringRun) {
        // The probe stops as the run closes its port: the window is gone once the run returns.
        watched.onClose = [&probe] { probe.Stop(); };
    }
    const auto start = std::chrono::steady_clock::now();
    ::SendMessageW(Control(kStartBtn), BM_CLICK, 0, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    probe.Stop();
    lateness.Stop();
    watched.onClose = nullptr;

    // What the machine ran a thread late meanwhile, in this process or the probe's.
    const double late = std::max(lateness.LongestSeconds(), probe.LateSeconds());
    std::printf(
        "%s: run of %.2f s, the longest pause of the window %.3f s (%d answers; the "
        "longest from %.2f s on; the machine ran a thread up to %.3f s late)\n",
        row.name, seconds, probe.LongestSeconds(), probe.Answers(), probe.LongestAtSeconds(), late);
    RecordProperty("longest_pause_ms", static_cast<int>(probe.LongestSeconds() * 1000));
    EXPECT_GE(seconds, row.lineSeconds) << "the line's time";
    // 0.25 s, and what the machine itself ran a thread late meanwhile (a loaded machine).
    EXPECT_LE(probe.LongestSeconds(), 0.25 + late);
    EXPECT_FALSE(probe.Hung()) << "IsHungAppWindow said the window was hung";
    EXPECT_GT(probe.Answers(), 10);
    EXPECT_EQ(probe.SessionAnswer(), FALSE) << "the session's end refused during the run";
    EXPECT_EQ(::IsWindow(window) == 0, row.closeDuringRun);
    if (!row.closeDuringRun) {
        const Lines log = Log();
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[2], row.verdict);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LineSpeed, LongRunWindowTest,
    ::testing::Values(
        TLongRun{"FirstBlockRejectedEightTimes",
                 "LUMARA_TEST_NOISY_PORT",
                 {0x2000, 0x2000},
                 false,
                 "Файл загружен.",
                 6.5},
        TLongRun{"SilentDevice",
                 "LUMARA_TEST_SILENT_PORT",
                 {0x2000, 0x2000},
                 false,
                 "Ошибка: нет ответа от устройства",
                 1.7},
        TLongRun{"ClosedDuringTheRun", "LUMARA_TEST_SILENT_PORT", {0x2000, 0x2000}, true, "", 1.7},
        // The largest block: 5.7 s on the line, most of it spent handing it to the driver.
        TLongRun{"LargestBlockToASilentDevice",
                 "LUMARA_TEST_SILENT_PORT",
                 {0xFFFF},
                 false,
                 "Ошибка: нет ответа от устройства",
                 6.5}),
    [](const ::testing::TestParamInfo<TLongRun>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumara::win32

namespace lumara::win32 {
namespace {

// ---- modal loops mid-block ---------------------------------------------------------------------

struct TModalLoop {
    const char* name;
    bool menu;  // the log's context menu; else the window moved (WM_SYSCOMMAND SC_MOVE)
};

std::ostream& operator<<(std::ostream& os, const TModalLoop& loop) {
    return os << loop.name;
}

// What the timers of a modal loop's test share: they run on the window's thread, inside the loop.
struct TLoopState {
    HWND window = nullptr;
    HWND memo = nullptr;
    bool menu = false;
    double heldSeconds = 0;
    bool entered = false;
};
TLoopState g_loop;

constexpr UINT kHoldMs = 3000;

void CALLBACK EndLoop(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    if (g_loop.menu) {
        ::EndMenu();
    } else {
        // The system's move loop ends on Enter, the window staying where it was moved to.
        ::PostMessageW(g_loop.window, WM_KEYDOWN, VK_RETURN, 1);
    }
}

void CALLBACK EnterLoop(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    g_loop.entered = true;
    ::SetTimer(nullptr, 0, kHoldMs, EndLoop);
    const auto start = std::chrono::steady_clock::now();
    if (g_loop.menu) {
        // As a right click on the log does: the edit control's own menu, in its own loop.
        RECT area{};
        ::GetWindowRect(g_loop.memo, &area);
        ::SendMessageW(g_loop.memo, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(g_loop.memo),
                       MAKELPARAM(area.left + 20, area.top + 20));
    } else {
        ::SendMessageW(g_loop.window, WM_SYSCOMMAND, SC_MOVE, 0);
    }
    g_loop.heldSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The device's figures, as lumara-devsim --stats writes them after every block.
long long StatOf(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + "=", 0) == 0) {
            return std::stoll(line.substr(name.size() + 1));
        }
    }
    return -1;
}

class ModalLoopWindowTest : public WindowTest, public ::testing::WithParamInterface<TModalLoop> {};

// A modal loop the operator enters mid-block (the log's context menu held open, the window moved
// by its caption) holds back at most the next block: the largest block, 5.7 s on a line at 115200
// baud, goes on at the line's speed through 3 s of the loop, the device gets the whole image and
// sees no pause inside the block longer than 250 ms (it drops a block after one).
TEST_P(ModalLoopWindowTest, TheBlockInFlightGoesOnAtLineSpeed) {
    const std::string port = Env("LUMARA_TEST_PACED_PORT");
    const std::string received = Env("LUMARA_TEST_PACED_RECEIVED");
    const std::string stats = Env("LUMARA_TEST_PACED_STATS");
    if (port.empty() || received.empty() || stats.empty()) {
        GTEST_SKIP() << "no device at line speed: scripts/test-windows runs these tests";
    }
    auto link = std::make_unique<TWatchedLink>(MakeComPort(DefaultPortName()));
    TWatchedLink& watched = *link;
    Make(std::move(link), ListSerialPorts());
    const std::vector<std::size_t> payloads{0xFFFF};
    const std::vector<std::uint8_t> image = test::ChainImage(payloads);
    const std::string fw = dir.Write("largest.hex", test::HexText(image));
    ASSERT_NO_FATAL_FAILURE(PickPort(port));
    form->Show(SW_SHOWNORMAL);
    SetFileText(fw);
    g_loop = {form->Handle(), Control(kMemo1), GetParam().menu};
    // Half a second into the block, its bytes on their way, the loop begins.
    watched.onWrite = [] { ::SetTimer(nullptr, 0, 500, EnterLoop); };
    const auto readAll = [&] {
        std::ifstream in(received, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::size_t before = readAll().size();
    test::TLateness lateness;
    Click(kStartBtn);
    lateness.Stop();

    const double gap = static_cast<double>(StatOf(stats, "longest_gap_in_block_ns")) / 1e9;
    // What the machine ran a thread late meanwhile, here or in the device's own process.
    const double late = std::max(lateness.LongestSeconds(),
                                 static_cast<double>(StatOf(stats, "longest_late_ns")) / 1e9);
    std::printf(
        "%s held %.2f s mid-block: the longest pause inside the block %.3f s (the machine "
        "ran a thread up to %.3f s late)\n",
        GetParam().name, g_loop.heldSeconds, gap, late);
    EXPECT_TRUE(g_loop.entered);
    EXPECT_GE(g_loop.heldSeconds, 2.9) << "the loop did not hold";
    const Lines log = Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2], "Файл загружен.");
    EXPECT_EQ(readAll().substr(before), std::string(image.begin(), image.end()));
    EXPECT_GE(gap, 0.0) << "the device's figures cannot be read";
    EXPECT_LE(gap, 0.25 + late);
}

// The system ends the session during the run, whatever the window answered (a forced log-off, a
// critical shutdown): the block in flight is let finish, so that the device holds whole blocks,
// the log says why the run stopped and the port is closed; nothing more is sent.
TEST_F(WindowTest, ASessionEndedDuringTheRunLetsTheBlockInFlightFinish) {
    const std::string port = Env("LUMARA_TEST_PACED_PORT");
    const std::string received = Env("LUMARA_TEST_PACED_RECEIVED");
    if (port.empty() || received.empty()) {
        GTEST_SKIP() << "no device at line speed: scripts/test-windows runs these tests";
    }
    auto link = std::make_unique<TWatchedLink>(MakeComPort(DefaultPortName()));
    TWatchedLink& watched = *link;
    Make(std::move(link), ListSerialPorts());
    // Two blocks of 8 KiB payload, 0.71 s each on the line.
    const std::vector<std::size_t> payloads{0x2000, 0x2000};
    const std::vector<std::uint8_t> image = test::ChainImage(payloads);
    const std::string fw = dir.Write("two.hex", test::HexText(image));
    ASSERT_NO_FATAL_FAILURE(PickPort(port));
    form->Show(SW_SHOWNORMAL);
    SetFileText(fw);
    const HWND window = form->Handle();
    std::thread system;
    std::atomic<bool> answered{false};
    int blocks = 0;
    watched.onWrite = [&] {
        if (++blocks == 1) {
            // As the system ends the session: from a thread of its own, while the block goes out.
            system = std::thread([&] {
                ::Sleep(200);
                DWORD_PTR result = 0;
                answered = ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL,
                                                 SMTO_NORMAL, 10000, &result) != 0;
            });
        }
    };
    const auto readAll = [&] {
        std::ifstream in(received, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::size_t before = readAll().size();
    Click(kStartBtn);
    ASSERT_TRUE(system.joinable());
    system.join();

    EXPECT_TRUE(answered);
    EXPECT_EQ(blocks, 1) << "nothing sent after the session's end";
    EXPECT_EQ(
        Log(),
        (Lines{"Открываем " + port,
               "Открыт файл " + fw + " , прочитано " + std::to_string(2 * image.size()) + " байт",
               "Ошибка: загрузка прервана: Windows завершает сеанс", "Закрываем " + port}));
    // The first block whole, as the device accepted it.
    EXPECT_EQ(readAll().substr(before), std::string(image.begin(), image.begin() + 0x2002));
    EXPECT_FALSE(form->ComPort1().Connected());
    EXPECT_FALSE(form->Running());
}

INSTANTIATE_TEST_SUITE_P(LineSpeed, ModalLoopWindowTest,
                         ::testing::Values(TModalLoop{"LogContextMenu", true},
                                           TModalLoop{"WindowMoved", false}),
                         [](const ::testing::TestParamInfo<TModalLoop>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace lumara::win32
