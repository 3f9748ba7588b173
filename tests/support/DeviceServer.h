#pragma once

#include <memory>
#include <string>

#include "Files.h"
#include "Process.h"

namespace lumara::test {

// A serial device server in front of a device's tty, as benches reach detectors across a network:
// Debian's ser2net serves the tty on a TCP port of the loopback interface (its raw "tcp"
// accepter), and socat makes the bench's end of it, a pseudo-terminal bridged to that port, at
// Port(). Nothing but loopback is connected to. Both are stopped when the object goes.
class TDeviceServer {
public:
    // Serves `deviceTty` (a pseudo-terminal of lumara-devsim, say). Throws std::runtime_error
    // when ser2net or socat cannot be started or do not come up.
    explicit TDeviceServer(const std::string& deviceTty);
    ~TDeviceServer();
    TDeviceServer(const TDeviceServer&) = delete;
    TDeviceServer& operator=(const TDeviceServer&) = delete;

    // The bench's tty: a link to socat's pseudo-terminal.
    const std::string& Port() const { return m_port; }
    // Whether this machine has ser2net and socat.
    static bool Available();

private:
    TTempDir m_dir;
    std::string m_port;
    std::unique_ptr<TProcess> m_server;
    std::unique_ptr<TProcess> m_bridge;
};

}  // namespace lumara::test
