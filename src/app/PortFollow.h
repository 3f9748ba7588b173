#pragma once

#include <functional>
#include <memory>

#include "link/ports/PortWatch.h"

namespace lumara::app {

// When the port list is read again as it follows the machine's ports, whatever the window: the
// window's event loop wakes as the system's watch asks (Wakeups) and says so (Woken), and passes
// on the system's own word that a device came or went (DeviceChanged, Windows' device
// notifications). Where there is no watch (none given, or the system refused it) the list is
// read again only when the system's word comes, or as it drops down (the selector's own rule).
class TPortFollow {
public:
    // The watch made by `watch` (none: the ports are not followed; one that throws: the system
    // refused it), and `readAgain`, which reads the port list again and shows it: once here when
    // the watch is made, for the ports that came since the window first read its list.
    TPortFollow(const std::function<std::unique_ptr<TPortWatch>()>& watch,
                std::function<void()> readAgain);

    // Whether the ports are watched.
    bool Following() const noexcept { return m_watch != nullptr; }
    // What the window's event loop wakes on for the watch; none without one.
    TPortWatchWakeups Wakeups() const;
    // The event loop was woken for the watch: the list is read again when a port may have come
    // or gone.
    void Woken();
    // The system said that a device came or went: the list is read again at once.
    void DeviceChanged();

private:
    std::unique_ptr<TPortWatch> m_watch;
    std::function<void()> m_readAgain;
};

}  // namespace lumara::app
