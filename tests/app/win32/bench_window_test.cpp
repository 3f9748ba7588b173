// The Win32 window on a bench: a COM port that comes and goes while the window is open, picked
// and flashed; the bench remembered in the registry from one start to the next; a file dropped on
// the window; the taskbar button through a run.
//
// scripts/test-windows runs this under wine with lumara-devsim behind LUMARA_TEST_HOTPLUG_PORT
// (writing what it accepts to LUMARA_TEST_HOTPLUG_RECEIVED) and behind LUMARA_TEST_PORT (to
// LUMARA_TEST_RECEIVED). Wine lists its COM ports in SERIALCOMM from its registry when its server
// starts, and nothing of a port's coming reaches a program: the test makes the hot-plug port go
// and come there, as a port driver does when an adapter is pulled out and plugged in.

#include "win32_api.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "FakeLink.h"
#include "Files.h"
#include "Firmware.h"
#include "Pictures.h"
#include "SettingsStore.h"
#include "UnitMain.h"
#include "Win32Ui.h"
#include "link/ComPort.h"
#include "win32_long_path.h"
#include "win32_serial_comm.h"
#include "win32_text.h"
#include "win32_window_thread.h"

namespace lumara::win32 {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The tests' own place in the registry, beside the program's.
constexpr wchar_t kTestSettings[] = L"Software\\LUMARA\\lumara-update-tests";

// Three blocks: 16-byte, empty and 64-byte payloads.
const std::string kFirmware =
    "0010000102030405060708090A0B0C0D0E0F"
    "0000"
    "0040" +
    std::string(128, 'e');

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Image() {
    const std::vector<std::uint8_t> image = test::Bytes(kFirmware);
    return {image.begin(), image.end()};
}

// The items of the port selector as the drop-down draws them, and the field's text.
Lines DropDown(TForm1& form) {
    const HWND combo = form.Control(kComComboBox1);
    Lines items;
    const auto count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT k = 0; k < count; ++k) {
        items.push_back(Utf8FromWide(form.ComComboBox1().DrawnText(static_cast<UINT>(k), false)));
    }
    return items;
}

std::string FieldText(TForm1& form) {
    const auto selected = ::SendMessageW(form.Control(kComComboBox1), CB_GETCURSEL, 0, 0);
    return selected < 0 ? std::string()
                        : Utf8FromWide(form.ComComboBox1().DrawnText(static_cast<UINT>(selected),
                                                                     /*inField=*/true));
}

bool Listed(TForm1& form, const std::string& port) {
    const Lines items = DropDown(form);
    return std::find(items.begin(), items.end(), port) != items.end();
}

void Pick(TForm1& form, const std::string& port) {
    const HWND combo = form.Control(kComComboBox1);
    const auto index = ::SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                      reinterpret_cast<LPARAM>(WideFromUtf8(port).c_str()));
    ASSERT_GE(index, 0) << port << " is not listed";
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(kComComboBox1, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo));
}

// Takes the window's messages until `done` or `limit`; the time it took.
template <typename Done>
std::chrono::milliseconds PumpUntil(TForm1& form, Done done, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (!done() && Clock::now() - start < limit) {
        form.ProcessMessages();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Files dropped on `window` as Explorer drops them: a DROPFILES block with wide names.
void DropFiles(HWND window, const Lines& paths) {
    std::wstring names;
    for (const std::string& path : paths) {
        names += WideFromUtf8(path);
        names += L'\0';
    }
    names += L'\0';
    const std::size_t size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    const HGLOBAL memory = ::GlobalAlloc(GHND, size);
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
                names.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    ::SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

class SettingsKey {
public:
    SettingsKey() { ::RegDeleteKeyW(HKEY_CURRENT_USER, kTestSettings); }
    ~SettingsKey() { ::RegDeleteKeyW(HKEY_CURRENT_USER, kTestSettings); }
};

// This machine, the bench remembered in the tests' own key.
app::TWindowSystem Machine() {
    app::TWindowSystem system = app::ThisMachine();
    system.settings = std::make_shared<TRegistrySettingsStore>(kTestSettings);
    return system;
}

// ---- a port that comes and goes ----------------------------------------------------------------

// The hot-plug port's entry in SERIALCOMM, taken out at the start (the adapter not yet plugged
// in) and always put back at the end.
class HotPlugWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = Env("LUMARA_TEST_HOTPLUG_PORT");
        received = Env("LUMARA_TEST_HOTPLUG_RECEIVED");
        if (port.empty() || received.empty()) {
            GTEST_SKIP() << "no hot-plug device: scripts/test-windows runs these tests";
        }
        entry = test::TSerialCommEntry::Find(port);
        ASSERT_NE(entry, nullptr) << port << " is not in SERIALCOMM";
        Unplug();
    }
    void Plug() const { entry->Put(); }
    void Unplug() const { entry->Remove(); }

    std::string port;
    std::string received;
    std::unique_ptr<test::TSerialCommEntry> entry;
    SettingsKey settings;
    test::TTempDir dir;
};

TEST_F(HotPlugWindowTest, APortPluggedInIsListedPickedAndFlashedAndMarkedWhenPulledOut) {
    TForm1 form(Machine());
    form.Show(SW_SHOWNORMAL);
    EXPECT_FALSE(Listed(form, port));
    const std::string before = Lines(DropDown(form)).empty() ? "" : FieldText(form);

    Plug();
    const auto listedAfter = PumpUntil(
        form, [&] { return Listed(form, port); }, std::chrono::milliseconds(1000));
    std::printf("plugged-in %s listed after %lld ms\n", port.c_str(),
                static_cast<long long>(listedAfter.count()));
    ASSERT_TRUE(Listed(form, port));
    EXPECT_EQ(FieldText(form), before) << "the selection stays where it was";

    Pick(form, port);
    ASSERT_EQ(form.ComPort1().Port(), port);
    SetWindowText(form.Control(kFilenameEdit1), dir.Write("fw.hex", kFirmware));
    const std::size_t had = ReadBytes(received).size();
    ::SendMessageW(form.Control(kStartBtn), BM_CLICK, 0, 0);
    EXPECT_EQ(ReadBytes(received).substr(had), Image());

    // Pulled out: the field names it as gone, nothing else takes its place, the link keeps it.
    Unplug();
    const std::string gone = port + " — отключён";
    const auto goneAfter = PumpUntil(
        form, [&] { return FieldText(form) == gone; }, std::chrono::milliseconds(1000));
    std::printf("pulled-out %s marked after %lld ms\n", port.c_str(),
                static_cast<long long>(goneAfter.count()));
    EXPECT_EQ(FieldText(form), gone);
    EXPECT_EQ(form.ComPort1().Port(), port);

    // A device notification reads the list at once, without waiting for the timer.
    Plug();
    ::SendMessageW(form.Handle(), WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */, 0);
    EXPECT_EQ(FieldText(form), port);
    // And so does the drop-down as it opens.
    Unplug();
    ::SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(kComComboBox1, CBN_DROPDOWN),
                   reinterpret_cast<LPARAM>(form.Control(kComComboBox1)));
    EXPECT_EQ(FieldText(form), gone);
}

// ---- the bench remembered ----------------------------------------------------------------------

TEST(RememberedBenchTest, ARestartRestoresThePortAndTheFile) {
    const std::string port = Env("LUMARA_TEST_PORT");
    const std::string received = Env("LUMARA_TEST_RECEIVED");
    if (port.empty() || received.empty()) {
        GTEST_SKIP() << "no device: scripts/test-windows runs these tests";
    }
    SettingsKey settings;
    test::TTempDir dir;
    const std::string file = "\"" + dir.Write("my fw.hex", kFirmware) + "\"";
    {
        TForm1 first(Machine());
        EXPECT_EQ(first.ComPort1().Port(), DefaultPortName()) << "a first start";
        EXPECT_EQ(WindowText(first.Control(kFilenameEdit1)), "");
        Pick(first, port);
        SetWindowText(first.Control(kFilenameEdit1), file);
        const std::size_t had = ReadBytes(received).size();
        ::SendMessageW(first.Control(kStartBtn), BM_CLICK, 0, 0);
        EXPECT_EQ(ReadBytes(received).substr(had), Image());
    }
    // Where Windows keeps this user's settings.
    TRegistrySettingsStore store(kTestSettings);
    EXPECT_EQ(store.Read("port"), port);
    EXPECT_EQ(store.Read("file"), file);
    {
        TForm1 second(Machine());
        EXPECT_EQ(second.ComPort1().Port(), port);
        EXPECT_EQ(FieldText(second), port);
        EXPECT_EQ(WindowText(second.Control(kFilenameEdit1)), file);
    }
    // A remembered port that is not there now: the default one, the file as it was.
    store.Write("port", "COM42");
    TForm1 third(Machine());
    EXPECT_EQ(third.ComPort1().Port(), DefaultPortName());
    EXPECT_EQ(WindowText(third.Control(kFilenameEdit1)), file);
}

// ---- a file dropped on the window; the taskbar button ------------------------------------------

TEST(DroppedFileTest, OneFileFillsTheFieldButNotDuringARun) {
    test::TTempDir dir;
    const std::string plain = dir.Write("fw.hex", kFirmware);
    const std::string spaced = dir.Write("my fw.hex", kFirmware);
    auto link = std::make_unique<test::TFakeLink>();
    test::TFakeLink& fake = *link;
    TForm1 form(std::move(link), {"COM1"});
    const HWND field = form.Control(kFilenameEdit1);

    DropFiles(form.Handle(), {plain});
    EXPECT_EQ(WindowText(field), plain);
    DropFiles(form.Handle(), {spaced});
    EXPECT_EQ(WindowText(field), "\"" + spaced + "\"");
    DropFiles(form.Handle(), {plain, spaced});        // two: the field stays
    DropFiles(form.Handle(), {dir.Path().string()});  // a folder: the field stays
    EXPECT_EQ(WindowText(field), "\"" + spaced + "\"");

    SetWindowText(field, plain);
    int dropsDuringRun = 0;
    const test::TOnWindowThread onWindow;
    fake.onWrite = onWindow.Wrap([&] {
        ++dropsDuringRun;
        DropFiles(form.Handle(), {spaced});
    });
    ::SendMessageW(form.Control(kStartBtn), BM_CLICK, 0, 0);
    EXPECT_EQ(dropsDuringRun, 3);
    EXPECT_EQ(WindowText(field), plain);
    EXPECT_EQ(fake.sends.size(), 3u);
    DropFiles(form.Handle(), {spaced});
    EXPECT_EQ(WindowText(field), "\"" + spaced + "\"");
}

// A file dropped from a folder deep enough that its path is longer than a plain path may be
// (MAX_PATH): found through the long form, as the run opens it, and taken.
TEST(DroppedFileTest, AFileFromAFolderDeeperThanMaxPathFillsTheField) {
    test::TTempDir dir;
    const std::wstring path = test::DeepFolder(dir, 300) + L"\\fw.hex";
    ASSERT_GT(path.size(), static_cast<std::size_t>(MAX_PATH));
    {
        std::ofstream out(std::filesystem::path(L"\\\\?\\" + path), std::ios::binary);
        out << kFirmware;
    }
    TForm1 form(std::make_unique<test::TFakeLink>(), {"COM1"});
    DropFiles(form.Handle(), {Utf8FromWide(path)});
    EXPECT_EQ(WindowText(form.Control(kFilenameEdit1)), Utf8FromWide(path));
}

TEST(TaskbarButtonTest, ProgressThroughTheRunRedOnAnErrorFlashedWhenNotInFront) {
    test::TTempDir dir;
    auto link = std::make_unique<test::TFakeLink>();
    test::TFakeLink& fake = *link;
    TForm1 form(std::move(link), {"COM1"});
    std::vector<app::TTaskbarShown> shown;
    std::vector<bool> flashes;
    form.SetTaskbar([&](const app::TTaskbarShown& now, bool flash) {
        shown.push_back(now);
        flashes.push_back(flash);
    });
    SetWindowText(form.Control(kFilenameEdit1), dir.Write("fw.hex", kFirmware));
    ::SendMessageW(form.Control(kStartBtn), BM_CLICK, 0, 0);  // the window is not even shown
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().state, app::TTaskbarState::Progress);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const app::TTaskbarShown& s) {
        return s.state == app::TTaskbarState::Progress && s.maximum == 86 && s.position == 20;
    }));
    EXPECT_EQ(shown.back(), app::TTaskbarShown{});
    EXPECT_EQ(std::count(flashes.begin(), flashes.end(), true), 1);
    EXPECT_TRUE(flashes.back());

    // Every block rejected twelve times: red at the end, and still red afterwards.
    shown.clear();
    fake.replies.assign(12, std::uint8_t{0x00});
    ::SendMessageW(form.Control(kStartBtn), BM_CLICK, 0, 0);
    EXPECT_EQ(shown.back().state, app::TTaskbarState::Error);
    EXPECT_EQ(shown.back().maximum, 86u);
    EXPECT_TRUE(flashes.back());

    // In front of the operator: no flash.
    form.Show(SW_SHOWNORMAL);
    ::SetForegroundWindow(form.Handle());
    PumpUntil(
        form, [&] { return ::GetForegroundWindow() == form.Handle(); },
        std::chrono::milliseconds(2000));
    ASSERT_EQ(::GetForegroundWindow(), form.Handle());
    fake.replies.clear();
    ::SendMessageW(form.Control(kStartBtn), BM_CLICK, 0, 0);
    EXPECT_EQ(shown.back(), app::TTaskbarShown{});
    EXPECT_FALSE(flashes.back());
}

}  // namespace
}  // namespace lumara::win32

namespace lumara::win32 {
namespace {

// What the drop-down shows of the adapters, on a machine whose COM5 is an FTDI adapter and COM7
// a CH340 (the lane's ports, described here as Windows' device tree would).
TEST(PortDropDownTest, EachPortCarriesItsAdapterTheFieldItsName) {
    auto link = std::make_unique<test::TFakeLink>();
    link->port = "COM5";
    app::TWindowSystem system = app::FixedPorts(std::move(link), {"COM1", "COM5", "COM7"});
    system.describePort = [](const std::string& port) {
        return port == "COM5" ? TAdapterInfo{"0403", "6001", "FTDI", "FT232R USB UART", "A10K3Z7Q"}
               : port == "COM7" ? TAdapterInfo{"1a86", "7523", {}, "USB-SERIAL CH340", {}}
                                : TAdapterInfo{};
    };
    TForm1 form(std::move(system));
    EXPECT_EQ(DropDown(form),
              (Lines{"COM1", "COM5 — FTDI FT232R USB UART (A10K3Z7Q)", "COM7 — USB-SERIAL CH340"}));
    EXPECT_EQ(FieldText(form), "COM5");
    const HWND combo = form.Control(kComComboBox1);
    RECT field{};
    ::GetWindowRect(combo, &field);
    EXPECT_GT(::SendMessageW(combo, CB_GETDROPPEDWIDTH, 0, 0), field.right - field.left)
        << "the drop-down is wider than the field, to show the adapters";

    form.Show(SW_SHOWNORMAL);
    ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    PumpUntil(
        form, [] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    if (const std::string path = Env("LUMARA_TEST_SCREENSHOT"); !path.empty()) {
        EXPECT_TRUE(SaveScreen(path)) << path;
    }
    ::SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
}

}  // namespace
}  // namespace lumara::win32
