#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lumara {

// What wakes an event loop that follows a watch without waiting in it (a window's): a descriptor
// that becomes readable, and a time after which the watch is to be asked again. Once woken by
// either, the loop calls TPortWatch::TakeEvents.
struct TPortWatchWakeups {
    int descriptor = -1;                    // POSIX; -1: none
    std::chrono::milliseconds interval{0};  // 0: none
};

// Tells which of some ports are there and when ports may have come or gone: to a thread that
// waits in it (the station's), or to an event loop that waits itself and asks it when woken.
class TPortWatch {
public:
    virtual ~TPortWatch() = default;
    // Whether the port can be opened now as far as the system's list of ports says: on Linux its
    // device node (or the link to it) exists, on Windows the port is in the port list.
    virtual bool Present(const std::string& port) = 0;
    // Returns when a port may have come or gone, when Wake is called, or after `timeout` at the
    // latest. A signal may end it early.
    virtual void Wait(std::chrono::milliseconds timeout) = 0;
    // Ends the Wait under way, or the next one, at once. Safe from any thread.
    virtual void Wake() = 0;

    // What wakes an event loop for this watch; none for a watch that is only waited in.
    virtual TPortWatchWakeups Wakeups() const { return {}; }
    // Takes what has come since it was last asked, without waiting: true when a port may have
    // come or gone.
    virtual bool TakeEvents() { return false; }
};

// The system's watch over `ports` (named as for MakeComPort): on Linux inotify on the folders
// their nodes and links are in; on Windows the port list read again four times a second. Throws
// lumara::Exception when the system refuses it.
std::unique_ptr<TPortWatch> WatchPorts(const std::vector<std::string>& ports);

// The system's watch over all its ports, as the window's port list follows them: on Linux inotify
// on /dev, where the kernel makes and removes the ports' nodes; on Windows the port list read
// again every half second (a window adds the system's device notifications, which are sent to a
// window only). Throws lumara::Exception when the system refuses it.
std::unique_ptr<TPortWatch> WatchPortList();

}  // namespace lumara
