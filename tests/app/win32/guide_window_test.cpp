// The Win32 window in the states the operator's guide shows — the port list, a run, a failed run,
// the error box, a port that has gone — each checked, then pictured from the screen when
// LUMARA_TEST_PICTURES names a folder: scripts/test-windows gives one for each display it runs
// the window on, and the guide's pictures are these (scripts/pictures). The port field is held to
// its width here: what the field's edit shows and the colour the window gives it are read back — a
// gone port's mark whole, a long name shortened in its middle, greyed when gone — and its
// tooltip holds the whole name. The bench is a fake one (TGuideBench): no port is opened.

#include "win32_api.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "GuideBench.h"
#include "Pictures.h"
#include "UnitMain.h"
#include "Win32Ui.h"
#include "link/BlockTransfer.h"
#include "win32_text.h"

namespace lumara::win32 {
namespace {

using Lines = std::vector<std::string>;
using test::TGuideBench;

const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3-if00-port0";

// Takes the window's messages for `ms` milliseconds.
void Pump(TForm1& form, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        form.ProcessMessages();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// What the screen shows of a window: the client area of one with a title bar (without a window
// manager on the virtual display, nobody draws its frame), the whole of another (a drop-down).
RECT OnScreen(HWND window) {
    RECT rect{};
    if ((::GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) {
        ::GetClientRect(window, &rect);
        ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    } else {
        ::GetWindowRect(window, &rect);
    }
    return rect;
}

// Saves the screen where `windows` are as LUMARA_TEST_PICTURES/NAME.png;
// nothing without the variable.
void Picture(const std::string& name, const std::vector<HWND>& windows) {
    const char* folder = std::getenv("LUMARA_TEST_PICTURES");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    RECT all = OnScreen(windows.front());
    std::vector<RECT> boxes;  // over the window: outlined where they have no frame here
    for (const HWND window : windows) {
        const RECT rect = OnScreen(window);
        ::UnionRect(&all, &all, &rect);
        if (window != windows.front() &&
            (::GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) {
            boxes.push_back(rect);
        }
    }
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::string path = std::string(folder) + "\\" + name + ".png";
    EXPECT_TRUE(SaveScreenPart(all, path, boxes)) << path;
}

// The log's lines.
Lines LogLines(TForm1& form) {
    Lines lines;
    const std::string text = WindowText(form.Control(kMemo1));
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

void Pick(TForm1& form, const std::string& port) {
    const HWND combo = form.Control(kComComboBox1);
    const auto index = ::SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(WideFromUtf8(port).c_str()));
    ASSERT_GE(index, 0) << port;
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(kComComboBox1, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo));
}

// What the port field shows: the text of its edit control, the colour the window gives that
// text (WM_CTLCOLOREDIT, as the edit asks for it when it paints), and the room the edit has.
struct TFieldDrawn {
    std::string text;
    COLORREF colour = CLR_INVALID;
    int room = 0;
};

TFieldDrawn FieldDrawn(TForm1& form) {
    const HWND field = form.ComComboBox1().Field();
    TFieldDrawn drawn;
    drawn.text = WindowText(field);
    const HDC dc = ::GetDC(field);
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));  // what an edit draws with by default
    ::SendMessageW(form.Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                   reinterpret_cast<LPARAM>(field));
    drawn.colour = ::GetTextColor(dc);
    ::ReleaseDC(field, dc);
    RECT room{};
    ::GetClientRect(field, &room);
    const DWORD margins = static_cast<DWORD>(::SendMessageW(field, EM_GETMARGINS, 0, 0));
    drawn.room = room.right - room.left - LOWORD(margins) - HIWORD(margins);
    return drawn;
}

// How wide `text` is in the port field's font.
int TextWidth(TForm1& form, const std::string& text) {
    const HWND combo = form.Control(kComComboBox1);
    const HDC dc = ::GetDC(combo);
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(combo, WM_GETFONT, 0, 0)));
    const std::wstring wide = WideFromUtf8(text);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(combo, dc);
    return size.cx;
}

// The text of the port field's tooltip.
std::string ToolTipText(TForm1& form) {
    wchar_t buffer[256] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = form.Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(form.Control(kComComboBox1));
    tool.lpszText = buffer;
    ::SendMessageW(form.ComComboBox1().ToolTip(), TTM_GETTEXTW, std::size(buffer),
                   reinterpret_cast<LPARAM>(&tool));
    return Utf8FromWide(buffer);
}

// Whether `shown` is `whole` with its middle cut out for "…", as much kept of its start as of its
// end or one character more.
bool CutInItsMiddle(const std::string& shown, const std::string& whole) {
    const std::string ellipsis = "…";
    const std::size_t cut = shown.find(ellipsis);
    if (cut == std::string::npos || cut == 0) {
        return false;
    }
    const std::string head = shown.substr(0, cut);
    const std::string tail = shown.substr(cut + ellipsis.size());
    const std::size_t headChars = DisplayWidth(head);
    const std::size_t tailChars = DisplayWidth(tail);
    return whole.starts_with(head) && whole.ends_with(tail) && headChars >= tailChars &&
           headChars - tailChars <= 1 && head.size() + tail.size() < whole.size();
}

// The guide's window over its bench (COM1 on board, an FTDI adapter on COM5, a CH340 on COM7),
// shown.
class GuideWindowTest : public ::testing::Test {
protected:
    explicit GuideWindowTest(std::vector<std::string> ports = {"COM1", "COM5", "COM7"},
                             const std::string& start = "COM1", const char* trustedKey = nullptr)
        : bench(std::move(ports), start,
                {{"COM5", {"0403", "6001", "FTDI", "FT232R USB UART", "A10K3Z7Q"}},
                 {"COM7", {"1a86", "7523", {}, "USB-SERIAL CH340", {}}}}),
          form(Trusting(bench, trustedKey)) {
        form.Show(SW_SHOWNORMAL);
        Pump(form, 100);
    }

    // The guide's bench whose window trusts `key` (none: no key is trusted).
    static app::TWindowSystem Trusting(TGuideBench& bench, const char* key) {
        if (key != nullptr) {
            bench.Trust(key);
        }
        return bench.System();
    }

    // The adapter on COM5 picked and the firmware named in the file field, as for a run.
    void ReadyToRun() {
        Pick(form, "COM5");
        SetWindowText(form.FilenameEdit1().Handle(), TGuideBench::kFirmware);
    }

    // Presses «Обновление» and takes the window's messages until the run's end is painted: a
    // button the run held off fades back for a while where the theme animates it.
    void StartAndWait() {
        ::SendMessageW(form.Control(kStartBtn), BM_CLICK, 0, 0);
        Pump(form, 800);
    }

    TGuideBench bench;
    TForm1 form;
};

TEST_F(GuideWindowTest, ThePortList) {
    ReadyToRun();
    const HWND combo = form.Control(kComComboBox1);
    ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    Pump(form, 300);
    ASSERT_TRUE(::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(Utf8FromWide(form.ComComboBox1().DrawnText(1, false)),
              "COM5 — FTDI FT232R USB UART (A10K3Z7Q)");
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    ::GetComboBoxInfo(combo, &info);
    Picture("port-list", {form.Handle(), info.hwndList});
    ::SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
}

TEST_F(GuideWindowTest, ARun) {
    ReadyToRun();
    StartAndWait();
    EXPECT_EQ(LogLines(form),
              (Lines{"Открываем COM5", "Открыт файл lumara-2.4.hex , прочитано 6144 байт",
                     "Файл загружен.", "Закрываем COM5"}));
    const HWND bar = form.Control(kProgressBar1);
    EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), ::SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    EXPECT_EQ(bench.link->sends.size(), 24u);
    Picture("run", {form.Handle()});
}

TEST_F(GuideWindowTest, AFailedRun) {
    ReadyToRun();
    // The device takes 9 blocks, then says nothing.
    bench.link->replies.assign(9, kAccepted);
    bench.link->replies.push_back(std::nullopt);
    StartAndWait();
    const Lines log = LogLines(form);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Ошибка: нет ответа от устройства");
    const HWND bar = form.Control(kProgressBar1);
    const auto position = ::SendMessageW(bar, PBM_GETPOS, 0, 0);
    EXPECT_GT(position, 0);
    EXPECT_LT(position, ::SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
    Picture("run-failed", {form.Handle()});
}

TEST_F(GuideWindowTest, TheErrorBox) {
    ReadyToRun();
    // The adapter pulled out just before the press, as Windows says it.
    bench.link->openError =
        "Не удалось открыть порт COM5: Не удается найти указанный файл. Есть порты: COM1, COM7";
    std::string shown;
    std::atomic<bool> done{false};
    const HWND window = form.Handle();
    std::thread watch([&] {
        for (int i = 0; i < 500 && !done; ++i) {
            const HWND box = ::FindWindowW(L"#32770", nullptr);
            if (box != nullptr && ::GetWindow(box, GW_OWNER) == window && ::IsWindowVisible(box)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));  // painted
                wchar_t text[512] = {};
                ::GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(std::size(text)));
                shown = Utf8FromWide(text);
                Picture("error-box", {window, box});
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    StartAndWait();
    done = true;
    watch.join();
    EXPECT_EQ(shown,
              "Не удалось открыть порт COM5: Не удается найти указанный файл. Есть порты: COM1, "
              "COM7.");
}

TEST_F(GuideWindowTest, APortThatHasGone) {
    ReadyToRun();
    TFieldDrawn drawn = FieldDrawn(form);
    EXPECT_EQ(drawn.text, "COM5");
    EXPECT_EQ(ToolTipText(form), "COM5");
    const COLORREF black = drawn.colour;

    bench.ports = {"COM1", "COM7"};
    ASSERT_TRUE(form.ComComboBox1().Refresh());
    Pump(form, 100);
    drawn = FieldDrawn(form);
    // Whole and greyed, in the field as in the drop-down.
    EXPECT_EQ(drawn.text, "COM5 — отключён");
    EXPECT_LE(TextWidth(form, drawn.text), drawn.room);
    EXPECT_EQ(drawn.colour, ::GetSysColor(COLOR_GRAYTEXT));
    EXPECT_NE(drawn.colour, black);
    EXPECT_EQ(ToolTipText(form), "COM5 — отключён");
    Picture("port-gone", {form.Handle()});
}

// The maker's key installed: the run says whose signature the file carries, and a file refused for
// its signature gives the device nothing.
class SignedWindowTest : public GuideWindowTest {
protected:
    explicit SignedWindowTest(const char* key = TGuideBench::kMakerKey)
        : GuideWindowTest({"COM1", "COM5", "COM7"}, "COM1", key) {}

    void ExpectRefused(const std::string& error) {
        EXPECT_EQ(LogLines(form), (Lines{"Открываем COM5", "Ошибка: " + error, "Закрываем COM5"}));
        EXPECT_TRUE(bench.link->sends.empty());
        EXPECT_FALSE(::IsWindowVisible(form.Control(kProgressBar1)));
    }
};

TEST_F(SignedWindowTest, ASignedRun) {
    bench.Sign();
    ReadyToRun();
    StartAndWait();
    EXPECT_EQ(LogLines(form),
              (Lines{"Открываем COM5",
                     "Подпись производителя верна: ключ CFDF57CF3961FD7B, «ЛУМАРА-М, версия 2.4»",
                     "Открыт файл lumara-2.4.hex , прочитано 6144 байт", "Файл загружен.",
                     "Закрываем COM5"}));
    EXPECT_EQ(bench.link->sends.size(), 24u);
    Picture("run-signed", {form.Handle()});
}

TEST_F(SignedWindowTest, AChangedFileIsRefused) {
    bench.Sign();
    bench.ChangeOneDigit();
    ReadyToRun();
    StartAndWait();
    ExpectRefused("подпись не сходится с файлом: файл изменён после того, как его подписали");
    Picture("refused-changed", {form.Handle()});
}

TEST_F(SignedWindowTest, AnUnsignedFileIsRefused) {
    ReadyToRun();
    StartAndWait();
    ExpectRefused("файл не подписан: нет файла подписи lumara-2.4.hex.minisig");
    Picture("refused-unsigned", {form.Handle()});
}

class OtherMakersKeyWindowTest : public SignedWindowTest {
protected:
    OtherMakersKeyWindowTest() : SignedWindowTest(TGuideBench::kOtherKey) {}
};

TEST_F(OtherMakersKeyWindowTest, AFileOfAnotherMakerIsRefused) {
    bench.Sign();
    ReadyToRun();
    StartAndWait();
    ExpectRefused("файл подписан ключом CFDF57CF3961FD7B, которому здесь не доверяют");
    Picture("refused-untrusted", {form.Handle()});
}

// A name longer than the field (no COM port has one, but the field takes any name).
class LongNameWindowTest : public GuideWindowTest {
protected:
    LongNameWindowTest() : GuideWindowTest({"COM1", kById}, kById) {}
};

TEST_F(LongNameWindowTest, ShortenedInItsMiddleTheGoneMarkWhole) {
    // Present: both ends of the name, the middle cut.
    TFieldDrawn drawn = FieldDrawn(form);
    EXPECT_TRUE(CutInItsMiddle(drawn.text, kById)) << drawn.text;
    EXPECT_LE(TextWidth(form, drawn.text), drawn.room) << drawn.text;
    EXPECT_EQ(ToolTipText(form), kById);
    Picture("port-long-name", {form.Handle()});

    // Gone: the mark whole after what is left of the name.
    bench.ports = {"COM1"};
    ASSERT_TRUE(form.ComComboBox1().Refresh());
    Pump(form, 100);
    drawn = FieldDrawn(form);
    const std::string mark = " — отключён";
    ASSERT_TRUE(drawn.text.ends_with(mark)) << drawn.text;
    EXPECT_TRUE(CutInItsMiddle(drawn.text.substr(0, drawn.text.size() - mark.size()), kById))
        << drawn.text;
    EXPECT_LE(TextWidth(form, drawn.text), drawn.room) << drawn.text;
    EXPECT_EQ(ToolTipText(form), kById + mark);
    std::printf("the field shows \"%s\" in %d pixels\n", drawn.text.c_str(), drawn.room);
    Picture("port-long-name-gone", {form.Handle()});
}

}  // namespace
}  // namespace lumara::win32
