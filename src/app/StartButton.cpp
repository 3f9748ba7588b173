/*
 * Runs one update at a time and holds a close request until it ends. Click and CloseAsked meet
 * through m_running, because window events are handled while Click is still on the stack.
 */
#include "StartButton.h"

#include <exception>
#include <optional>

#include "AppTitle.h"
#include "Exception.h"

namespace lumara::app {

TErrorBoxText ErrorBoxFor(std::string_view executablePath, const std::string& message) {
    return {ApplicationTitle(executablePath), WithFullStop(message)};
}

TStartEnabling StartEnabling(bool enabled, TFocus focus) noexcept {
    return {.startEnabled = enabled,
            .selectorEnabled = enabled,
            .fileEnabled = enabled,
            .focusToWindow = !enabled && focus != TFocus::Elsewhere};
}

bool TStartButton::Click(TSerialLink& link, TUpdateView& view, const TShowError& showError) {
    if (m_running) {
        return false;
    }
    m_running = true;
    m_uploading = true;
    std::optional<std::string> failure;
    try {
        RunUpdate(link, view, m_trusted);
    } catch (const std::exception& error) {
        failure = ErrorMessage(error);
    }
    // Cleared before the error box opens: SessionEndAsked then agrees, while m_running still turns
    // a second Click away.
    m_uploading = false;
    if (failure) {
        showError(*failure);
    }
    m_running = false;
    // Read and reset together, so this request cannot close the window after the next run.
    const bool close = m_closeAsked;
    m_closeAsked = false;
    return close;
}

bool TStartButton::CloseAsked() noexcept {
    if (m_running) {
        m_closeAsked = true;
        return false;
    }
    return true;
}

}  // namespace lumara::app
