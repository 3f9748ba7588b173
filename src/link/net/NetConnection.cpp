#include "link/net/NetConnection.h"

#include <algorithm>
#include <array>

#include "link/PortErrors.h"

namespace lumara {
namespace {

// Bytes of the connection's stream held by the link before the system takes them: a block goes
// to the socket through it, so that the far end's progress is still seen as the socket's.
constexpr std::size_t kOutLimit = 4096;
// What the link holds at the most, beyond which the server is at fault and the port fails:
// data received and not yet taken (a device answers a block with one byte, and what comes before
// a purge is dropped there, so 1 MiB is many times a whole block's worth of stray bytes at any
// line speed), and bytes waiting to go out (a block's piece, escaped, at most 2 × kOutLimit, and
// the telnet client's answers, a few bytes for every command the server sends: a server that
// reads nothing of 64 KiB of them is not reading at all). Without them a server that floods, or
// one that asks for ever and never reads the answers, made the link grow without end.
constexpr std::size_t kInHeldLimit = std::size_t{1} << 20;
constexpr std::size_t kOutHeldLimit = std::size_t{64} << 10;
// What one ReceiveAll takes from the system at the most; the rest waits for the next.
constexpr std::size_t kReceiveLimit = std::size_t{64} << 10;

}  // namespace

TNetConnection::TNetConnection(const std::string& port, const TNetAddress& address,
                               std::chrono::milliseconds limit)
    : m_port(port),
      m_server(address.Server()),
      m_telnet(address.protocol == TNetProtocol::Rfc2217),
      m_socket(port, address, limit) {}

void TNetConnection::Queue(const std::vector<std::uint8_t>& bytes) {
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
}

bool TNetConnection::WaitFor(const std::function<bool()>& done, Clock::time_point until) {
    for (;;) {
        std::string error;
        if (!Flush(error)) {
            throw ConnectionLost(m_port, m_server, error, 0);
        }
        if (done()) {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
        const TSocket::TReady ready = m_socket.Wait(Pending() > 0, until);
        if (ready.readable) {
            ReceiveAll();
        }
    }
}

void TNetConnection::DropReceived() {
    std::size_t dropped = 0;
    for (;;) {
        const bool drained = ReceiveAll();
        dropped += m_in.size() - m_inTaken;
        m_in.clear();
        m_inTaken = 0;
        if (drained) {
            return;
        }
        if (dropped > kInHeldLimit) {
            throw ServerFloods(m_port, m_server, kInHeldLimit);
        }
    }
}

TNetConnection::Clock::time_point TNetConnection::Now() {
    return Clock::now();
}

std::optional<std::size_t> TNetConnection::WriteSome(std::span<const std::uint8_t> bytes,
                                                     std::string& error) {
    if (!Flush(error)) {
        return std::nullopt;
    }
    std::size_t taken = 0;
    while (taken < bytes.size() && Pending() < kOutLimit) {
        const std::size_t piece = std::min(bytes.size() - taken, kOutLimit - Pending());
        if (m_telnet) {
            telnet::AppendEscaped(bytes.subspan(taken, piece), m_out);
        } else {
            m_out.insert(m_out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(taken),
                         bytes.begin() + static_cast<std::ptrdiff_t>(taken + piece));
        }
        taken += piece;
    }
    if (!Flush(error)) {
        return std::nullopt;
    }
    return taken;
}

std::size_t TNetConnection::Queued() {
    return Pending() + m_socket.Unacknowledged();
}

TNetConnection::TReady TNetConnection::Wait(bool forWrite, Clock::time_point until) {
    for (;;) {
        if (!forWrite && DataWaiting()) {
            return TReady::Readable;
        }
        if (forWrite && Pending() < kOutLimit) {
            return TReady::Writable;
        }
        const TSocket::TReady ready = m_socket.Wait(Pending() > 0, until);
        if (ready.writable) {
            // A failure here shows as the connection's loss on the next read or write.
            std::string error;
            if (!Flush(error)) {
                m_out.clear();
                m_outSent = 0;
            }
        }
        if (ready.readable) {
            ReceiveAll();
        }
        if (!ready.readable && !ready.writable) {
            return TReady::Nothing;
        }
        if (forWrite && !ready.writable) {
            return TReady::Nothing;  // what came is read; the writer looks again
        }
        if (Clock::now() >= until) {
            return DataWaiting() && !forWrite ? TReady::Readable : TReady::Nothing;
        }
    }
}

std::optional<std::uint8_t> TNetConnection::ReadSome() {
    if (!DataWaiting()) {
        ReceiveAll();
    }
    if (!DataWaiting()) {
        return std::nullopt;
    }
    return m_in[m_inTaken++];
}

bool TNetConnection::Flush(std::string& error) {
    while (Pending() > 0) {
        const auto sent = m_socket.Send(std::span(m_out).subspan(m_outSent), error);
        if (!sent) {
            return false;
        }
        if (*sent == 0) {
            break;
        }
        m_outSent += *sent;
    }
    if (m_outSent == m_out.size()) {
        m_out.clear();
        m_outSent = 0;
    }
    return true;
}

bool TNetConnection::ReceiveAll() {
    std::array<std::uint8_t, 4096> buffer;
    for (std::size_t received = 0; received < kReceiveLimit;) {
        const std::size_t got = m_socket.Receive(buffer);
        if (got == 0) {
            return true;
        }
        received += got;
        if (m_inTaken == m_in.size()) {
            m_in.clear();
            m_inTaken = 0;
        }
        const std::span<const std::uint8_t> bytes(buffer.data(), got);
        if (m_telnet) {
            m_client.Feed(bytes, m_in, m_out);
        } else {
            m_in.insert(m_in.end(), bytes.begin(), bytes.end());
        }
        if (m_in.size() > kInHeldLimit) {
            throw ServerFloods(m_port, m_server, kInHeldLimit);
        }
        if (Pending() > kOutHeldLimit) {
            std::string error;
            if (!Flush(error)) {
                throw ConnectionLost(m_port, m_server, error, 0);
            }
            if (Pending() > kOutHeldLimit) {
                throw ServerNotReading(m_port, m_server, kOutHeldLimit);
            }
        }
        if (got < buffer.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace lumara
