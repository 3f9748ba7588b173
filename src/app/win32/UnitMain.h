#pragma once

#include "win32_api.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComComboBox.h"
#include "DropTarget.h"
#include "EventPump.h"
#include "FilenameEdit.h"
#include "PortFieldClick.h"
#include "PortFollower.h"
#include "ProgressScale.h"
#include "StartButton.h"
#include "TaskbarButton.h"
#include "TaskbarProgress.h"
#include "UpdateRun.h"
#include "Win32Ui.h"
#include "WindowSystem.h"
#include "link/SerialLink.h"

namespace lumara::win32 {

// The window's controls, by their control ids, in their tab order.
enum TControlId : int {
    kLabel1 = 1001,
    kComComboBox1,
    kLabel2,
    kFilenameEdit1,
    kStartBtn,
    kMemo1,
    kProgressBar1,
};

// Shows an error box (UTF-8): caption, text with the full stop already added, OK and the stop
// icon.
using TErrorBox =
    std::function<void(HWND owner, const std::string& caption, const std::string& text)>;

// The system's message box, as the window shows an error when no other box is set.
void ShowErrorBox(HWND owner, const std::string& caption, const std::string& text);

// Tells the system why the window keeps the session from ending (`reason`, UTF-8), or, without a
// reason, that it no longer does.
using TSessionBlock = std::function<void(HWND window, const std::optional<std::string>& reason)>;

// The system's shutdown-block reason (ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy,
// looked up at run time), as the window gives it when no other is set.
void BlockSessionEnd(HWND window, const std::optional<std::string>& reason);

// Shows what the taskbar button is to show of the runs, and flashes it when asked.
using TTaskbarShow = std::function<void(const lumara::app::TTaskbarShown& shown, bool flash)>;

// The main window: port selector, firmware file field, start button, progress bar and log, drawn
// at the pixels per inch of its monitor. It owns the serial link ComPort1 and shows what the
// update run reports; the run itself is the core's, on this window's thread.
class TForm1 final : public TUpdateView {
public:
    // The window over this machine, its bench remembered in the registry (TRegistrySettingsStore):
    // the link starts on the port of the last run when the system lists it, else on
    // DefaultPortName(); the selector lists ListSerialPorts() and follows the ports
    // (TPortFollower). Throws EComPortExt when the port list cannot be read.
    TForm1();
    // The window over a given link and a fixed port list (the list is sorted here).
    TForm1(std::unique_ptr<TSerialLink> comPort, std::vector<std::string> ports);
    // The window over `system` (StartWindow says how it starts); the port list follows the ports
    // by the watch `system` gives, and is read again on the system's device notifications.
    explicit TForm1(lumara::app::TWindowSystem system);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The window; null once it has been closed.
    HWND Handle() const noexcept { return m_window; }
    HWND Control(TControlId id) const noexcept { return ::GetDlgItem(m_window, id); }
    TFilenameEdit& FilenameEdit1() noexcept { return *m_filenameEdit1; }
    TSerialLink& ComPort1() noexcept { return *m_comPort1; }
    // Replaces the error box (tests put a recording one here).
    void SetErrorBox(TErrorBox box);
    // Replaces the system's shutdown-block reason (tests put a recording one here).
    void SetSessionBlock(TSessionBlock block);
    // Replaces the taskbar button (tests put a recording one here).
    void SetTaskbar(TTaskbarShow taskbar);
    TComComboBox& ComComboBox1() noexcept { return *m_comComboBox1; }
    // True while the start button's handler runs.
    bool Running() const noexcept { return m_startButton.Running(); }
    // The pixels per inch the window is drawn at now.
    UINT Dpi() const noexcept { return m_dpi; }

    // Shows the window (centred on its monitor the first time) with the focus on the start button.
    void Show(int showCommand);
    // When a trusted key could not be taken as the window started, says so in the error box (the
    // runs refuse every file meanwhile); otherwise nothing.
    void ReportTrustProblem();
    // Once the window has been closed the thread's message loop is told to end.
    void QuitWhenClosed() noexcept { m_quitWhenClosed = true; }

    // The start button's handler: one update run. An error that leaves the run (opening the port,
    // raising DTR or RTS) is shown in the error box; the window then carries on as before.
    void StartBtnClick();

    // TUpdateView
    void Log(std::string_view line) override;
    std::string FileName() override;
    void SetStartEnabled(bool enabled) override;
    void HoldStill(bool held) override;
    void SetProgressMax(std::uint64_t maximum) override;
    void ShowProgress() override;
    void ProcessMessages() override;
    void SetProgress(std::uint64_t position) override;
    TEventPump* BlockPump() override { return &m_blockPump; }

private:
    TForm1(lumara::app::TWindowStart start, lumara::app::TWindowSystem system);
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls(lumara::app::TWindowStart& start, lumara::app::TWindowSystem& system);
    void ApplyDpi(UINT dpi);
    void Layout();
    void SetStartGlyph();
    void ApplyPort();
    void ShowError(const std::string& message);
    // Destroys the window; nothing typed into the port field is taken as its focus goes.
    void Close();
    LRESULT OnCommand(int id, int code);
    // The session ends during a run, whatever the window answered (SessionEnd.cpp).
    void OnSessionEnd();

    std::unique_ptr<TSerialLink> m_comPort1;
    std::shared_ptr<lumara::app::TSettingsStore> m_settings;
    HWND m_window = nullptr;
    std::unique_ptr<TFilenameEdit> m_filenameEdit1;
    std::unique_ptr<TComComboBox> m_comComboBox1;
    std::unique_ptr<TPortFieldClick> m_portFieldClick;
    std::unique_ptr<TPortFollower> m_portFollower;
    std::unique_ptr<TDropTarget> m_dropTarget;
    std::unique_ptr<TTaskbarButton> m_taskbarButton;
    TTaskbarShow m_taskbar;
    lumara::app::TTaskbarProgress m_taskbarProgress;
    TErrorBox m_errorBox;
    TSessionBlock m_sessionBlock;
    // The session was refused its end during the run: the reason is taken back after it.
    bool m_sessionBlocked = false;
    lumara::app::TProgressScale m_progressScale;
    lumara::app::TStartButton m_startButton;
    std::optional<std::string> m_trustProblem;
    UINT m_dpi = kDesignDpi;
    TFont m_font;
    TImageList m_startGlyphs;
    HWND m_focusWhenInactive = nullptr;
    bool m_shown = false;
    bool m_quitWhenClosed = false;
    bool m_closing = false;
    // A WM_QUIT taken out of the queue by the run's message pump, posted again after the run.
    bool m_quitSeen = false;
    int m_quitCode = 0;
    // The window's messages while a block is under way on the link's thread.
    TMessagePump m_blockPump{[this] { ProcessMessages(); }};
    // The session ended during the run: its log has said so, and the run's further lines are not
    // shown.
    bool m_sessionEnded = false;
};

// Runs the thread's message loop until the program is told to end; returns its exit code.
int RunMessageLoop(const TForm1& form);

}  // namespace lumara::win32
