#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "link/SerialLink.h"
#include "link/net/NetPort.h"

namespace lumara {

// A TCP connection to a serial device server, non-blocking, each platform's sockets behind it
// (posix_socket.cpp, win32_socket.cpp). Errors are EComPortExt naming `port`, the port as the
// operator named it, with the system's text.
class TSocket {
public:
    using Clock = std::chrono::steady_clock;

    // Connects to the server, trying each address its name resolves to until one takes the
    // connection or `limit` from the call has run out. Throws EComPortExt naming the host and the
    // port: a name that does not resolve, a connection refused, a network or host that cannot be
    // reached, no answer within `limit`. The connection sends small writes at once (no Nagle
    // delay) and is probed when idle (keep-alive), so that a far end gone without a word is
    // found even between blocks.
    TSocket(const std::string& port, const TNetAddress& address, std::chrono::milliseconds limit);
    ~TSocket();
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Hands the system as many of `bytes` as it takes now; 0 while its buffer is full. Nothing
    // when the connection failed, `error` then holding the system's text.
    std::optional<std::size_t> Send(std::span<const std::uint8_t> bytes, std::string& error);
    // Takes what has come, up to the buffer's size; 0 when nothing has. Throws EComPortExt when the
    // server closed the connection or it failed.
    std::size_t Receive(std::span<std::uint8_t> buffer);
    // Bytes sent and not yet acknowledged by the far end, where the system tells (Linux); 0
    // elsewhere.
    std::size_t Unacknowledged();

    struct TReady {
        bool readable = false;
        bool writable = false;
    };
    // Waits until something can be read (and, with `write`, sent), or until `until`. Readable
    // also when the connection has been closed or failed: Receive then says what happened.
    TReady Wait(bool write, Clock::time_point until);

private:
    std::string m_port;
    std::string m_server;  // host:port
    std::intptr_t m_handle;
};

}  // namespace lumara
