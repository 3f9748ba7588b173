#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lumara {

// Tells which of some ports are there and waits for one to come or go.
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
};

// The system's watch over `ports` (named as for MakeComPort): on Linux inotify on the folders
// their nodes and links are in; on Windows the port list read again four times a second. Throws
// lumara::Exception when the system refuses it.
std::unique_ptr<TPortWatch> WatchPorts(const std::vector<std::string>& ports);

}  // namespace lumara
