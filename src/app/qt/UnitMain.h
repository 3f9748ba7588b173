#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QSessionManager>
#include <QString>
#include <QWidget>

#include "EventPump.h"
#include "ProgressScale.h"
#include "StartButton.h"
#include "UpdateRun.h"
#include "WindowSystem.h"
#include "link/SerialLink.h"

namespace Ui {
class TForm1;
}

// Shows an error message box: caption, text (the full stop already added), OK and the stop icon.
using TErrorBox = std::function<void(QWidget* parent, const QString& caption, const QString& text)>;

// The main window: port selector, firmware file field, start button, progress bar and log. It owns
// the serial link ComPort1 and shows what the update run reports; the run itself is the core's.
class TForm1 : public QWidget, public lumara::TUpdateView {
    Q_OBJECT

public:
    // The window over this machine, its bench remembered in Qt's settings: the link starts on the
    // port of the last run when the system lists it, else on DefaultPortName(); the selector
    // lists ListSerialPorts() and follows the ports coming and going in /dev. Throws EComPortExt
    // when the port list cannot be read.
    explicit TForm1(QWidget* parent = nullptr);
    // The window over a given link and a fixed port list (the list is sorted here).
    TForm1(std::unique_ptr<lumara::TSerialLink> comPort, std::vector<std::string> ports,
           QWidget* parent = nullptr);
    // The window over `system` (StartWindow says how it starts).
    explicit TForm1(lumara::app::TWindowSystem system, QWidget* parent = nullptr);
    ~TForm1() override;

    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    lumara::TSerialLink& ComPort1() { return *m_comPort1; }
    // Replaces the error box (tests put a recording one here).
    void SetErrorBox(TErrorBox box);
    // True while the start button's handler runs.
    bool Running() const { return m_startButton.Running(); }
    // When a trusted key could not be taken as the window started, says so in the error box (the
    // runs refuse every file meanwhile); otherwise nothing.
    void ReportTrustProblem();

    // The start button's handler: one update run. An error that leaves the run (opening the port,
    // raising DTR or RTS) is shown in the error box; the window then carries on as before.
    void StartBtnClick();

    // lumara::TUpdateView
    void Log(std::string_view line) override;
    std::string FileName() override;
    void SetStartEnabled(bool enabled) override;
    void HoldStill(bool held) override;
    void SetProgressMax(std::uint64_t maximum) override;
    void ShowProgress() override;
    void ProcessMessages() override;
    void SetProgress(std::uint64_t position) override;
    lumara::TEventPump* BlockPump() override { return &m_blockPump; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TForm1(lumara::app::TWindowStart start, lumara::app::TWindowSystem system, QWidget* parent);
    void ConnectSignals();
    // The desktop's session manager asks before the session ends (a log-off, a shutdown): during
    // a run the window asks it to cancel, and the run goes on to its end.
    void CommitDataRequest(QSessionManager& manager);
    void ShowError(const QString& message);

    std::unique_ptr<Ui::TForm1> m_ui;
    std::unique_ptr<lumara::TSerialLink> m_comPort1;
    std::shared_ptr<lumara::app::TSettingsStore> m_settings;
    TErrorBox m_errorBox;
    lumara::app::TProgressScale m_progressScale;
    lumara::app::TStartButton m_startButton;
    TQtEventPump m_blockPump;
    std::optional<std::string> m_trustProblem;
    bool m_placed = false;
};

// The message box the window shows an error in when no other is set.
void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text);
