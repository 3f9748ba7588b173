#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/net/NetPort.h"
#include "link/net/Socket.h"
#include "link/net/Telnet.h"
#include "link/serial/LineWait.h"

namespace lumara {

// One open connection to a device server, as SendAndAwaitReply sees it: the socket with what
// waits to go out and what has come and is not yet taken. The block's bytes go out escaped
// (rfc2217://) or as they are (tcp://), and the reply byte is taken past whatever telnet
// commands and notifications come with it, the telnet client answering them. What it holds
// each way is bounded (NetConnection.cpp): a server that floods it, or that never reads what it
// is sent, fails the port. Errors are EComPortExt naming `port`.
class TNetConnection final : public TLineDriver {
public:
    using Clock = std::chrono::steady_clock;

    // Connects within `limit`; throws EComPortExt when it cannot (Socket.h).
    TNetConnection(const std::string& port, const TNetAddress& address,
                   std::chrono::milliseconds limit);

    // Whether the stream is telnet's (rfc2217://).
    bool Telnet() const { return m_telnet; }
    // "host:port", as the messages name the server.
    const std::string& Server() const { return m_server; }
    telnet::TTelnetClient& Client() { return m_client; }

    // Puts stream bytes (commands, already escaped) after whatever waits to go out.
    void Queue(const std::vector<std::uint8_t>& bytes);

    // Sends and reads until `done` holds or `until` comes. False at `until`. Throws EComPortExt
    // when the connection is lost.
    bool WaitFor(const std::function<bool()>& done, Clock::time_point until);

    // Drops the data received so far and whatever the system has received and not yet given.
    // Throws EComPortExt when that is more than the link may hold (a server that floods).
    void DropReceived();

    Clock::time_point Now() override;
    std::optional<std::size_t> WriteSome(std::span<const std::uint8_t> bytes,
                                         std::string& error) override;
    std::size_t Queued() override;
    TReady Wait(bool forWrite, Clock::time_point until) override;
    std::optional<std::uint8_t> ReadSome() override;

private:
    std::size_t Pending() const { return m_out.size() - m_outSent; }
    bool DataWaiting() const { return m_inTaken < m_in.size(); }

    // Hands the system what waits to go out, as much as it takes now. False when the connection
    // failed, `error` then holding the system's text.
    bool Flush(std::string& error);

    // Reads what has come, up to a bound (NetConnection.cpp); data bytes are kept, the telnet
    // client's answers queued. True when the system had nothing more to give. Throws EComPortExt
    // when the connection is lost, or when the server sends more than the link holds unread or
    // leaves unread more than it may hold of what the link sends.
    bool ReceiveAll();

    std::string m_port;
    std::string m_server;
    bool m_telnet;
    TSocket m_socket;
    telnet::TTelnetClient m_client;
    std::vector<std::uint8_t> m_out;  // the stream's bytes to go out, from m_outSent
    std::size_t m_outSent = 0;
    std::vector<std::uint8_t> m_in;  // data received, not yet taken from m_inTaken
    std::size_t m_inTaken = 0;
};

}  // namespace lumara
