#include "PortFollow.h"

#include <exception>

namespace lumara::app {

TPortFollow::TPortFollow(const std::function<std::unique_ptr<TPortWatch>()>& watch,
                         std::function<void()> readAgain)
    : m_readAgain(std::move(readAgain)) {
    if (!watch) {
        return;
    }
    try {
        m_watch = watch();
    } catch (const std::exception&) {
        // Refused (no inotify descriptor left, say): the list is read again as it drops down.
        return;
    }
    if (m_watch) {
        // The window read its list before the watch began: a port that came in between is in
        // neither its list nor, since the watch saw it there from the start, any change the
        // watch will tell of. Read once more now that the watch is in place.
        m_readAgain();
    }
}

TPortWatchWakeups TPortFollow::Wakeups() const {
    return m_watch ? m_watch->Wakeups() : TPortWatchWakeups{};
}

void TPortFollow::Woken() {
    if (m_watch && m_watch->TakeEvents()) {
        m_readAgain();
    }
}

void TPortFollow::DeviceChanged() {
    m_readAgain();
}

}  // namespace lumara::app
