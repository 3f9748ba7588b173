#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "UpdateRun.h"
#include "link/SerialLink.h"

namespace lumara::app {

// What an error box shows: the application title as its caption and the error's message with the
// full-stop rule applied.
struct TErrorBoxText {
    std::string caption;
    std::string text;
};
TErrorBoxText ErrorBoxFor(std::string_view executablePath, const std::string& message);

// What the window tells the system when it refuses to let the session end during a run.
inline constexpr std::string_view kSessionEndRefused =
    "Идёт обновление ПО металлодетектора. Дождитесь конца загрузки.";

// The run's error when the system ends the session during it, whatever the window answered.
inline constexpr std::string_view kSessionEnded = "загрузка прервана: Windows завершает сеанс";
// How long the window lets the block in flight finish once the session ends: the system gives a
// window about 5 s before it ends the program.
inline constexpr unsigned long kSessionEndHoldMs = 4000;

// Where the keyboard focus is when the run enables or disables the start button.
enum class TFocus { StartButton, PortSelector, FileField, Elsewhere };

// What the window shows when the run enables or disables the start button. Whatever could change
// the run follows the button: the port selector (picking another port mid-upload would send the
// rest of the firmware to another device) and the file field with its browse button, its Alt+Down
// and whatever is dropped on it (a file dialog opened from the run's message pump would hold the
// upload until it is closed). The log, the progress bar and the title stay as they are. Disabling
// takes the focus from any of these to the window itself rather than on along the tab chain, and
// enabling does not give it back.
struct TStartEnabling {
    bool startEnabled;
    bool selectorEnabled;
    bool fileEnabled;
    bool focusToWindow;
    bool operator==(const TStartEnabling&) const = default;
};
TStartEnabling StartEnabling(bool enabled, TFocus focus) noexcept;

// The start button's handler as both windows share it: one update run at a time, an error that
// leaves the run (opening the port, raising DTR or RTS) shown in an error box, and a request to
// close the window during the run kept until the run has returned.
class TStartButton {
public:
    // Shows the error box for `message` (the full stop not yet added).
    using TShowError = std::function<void(const std::string& message)>;

    // One update run, unless one is under way (a click from the run's message pump does
    // nothing). Returns true when the window was asked to close during the run: it is to close
    // now.
    bool Click(TSerialLink& link, TUpdateView& view, const TShowError& showError);

    // The keys a firmware file must be signed by, for every run from now on.
    void Trust(trust::TTrustedKeys trusted) { m_trusted = std::move(trusted); }

    // The window is asked to close. True: it may close now. False: a run is under way; the
    // request is kept and the run's Click returns true.
    bool CloseAsked() noexcept;

    // The system asks whether the session may end (a log-off, a shutdown, a restart). True: it
    // may. False: a run is under way, which goes on to its end; the session is to wait, the
    // window saying why (kSessionEndRefused). Once the run has ended, an error box it left
    // keeps nothing from ending.
    bool SessionEndAsked() const noexcept { return !m_uploading; }

    // True while the handler runs, its error box included.
    bool Running() const noexcept { return m_running; }
    // True while the run itself is under way, up to its last line (not its error box).
    bool Uploading() const noexcept { return m_uploading; }

private:
    trust::TTrustedKeys m_trusted;
    bool m_running = false;
    bool m_uploading = false;  // the run itself, up to its last line
    bool m_closeAsked = false;
};

}  // namespace lumara::app
