#include "link/net/NetLink.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "link/PortErrors.h"
#include "link/net/NetPort.h"
#include "link/net/Socket.h"
#include "link/net/Telnet.h"
#include "link/serial/ComPortBase.h"
#include "link/serial/LineWait.h"

namespace lumara {
namespace {

using Clock = std::chrono::steady_clock;
using telnet::TOptionState;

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

std::string Seconds(std::chrono::milliseconds limit) {
    return std::to_string((limit.count() + 999) / 1000) + " с";
}

// One open connection to a device server, as SendAndAwaitReply sees it: the block's bytes go out
// escaped (rfc2217://) or as they are (tcp://), and the reply byte is taken past whatever telnet
// commands and notifications come with it.
class TNetConnection final : public TLineDriver {
public:
    TNetConnection(const std::string& port, const TNetAddress& address)
        : m_port(port),
          m_server(address.Server()),
          m_telnet(address.protocol == TNetProtocol::Rfc2217),
          m_socket(port, address, kConnectLimit) {}

    bool Telnet() const { return m_telnet; }
    const std::string& Server() const { return m_server; }
    telnet::TTelnetClient& Client() { return m_client; }

    // Puts stream bytes (commands, already escaped) after whatever waits to go out.
    void Queue(const std::vector<std::uint8_t>& bytes) {
        m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    }

    // Sends and reads until `done` holds or `until` comes. False at `until`. Throws EComPortExt
    // when the connection is lost.
    bool WaitFor(const std::function<bool()>& done, Clock::time_point until) {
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

    // Drops the data received so far and whatever the system has received and not yet given.
    // Throws EComPortExt when that is more than the link may hold (a server that floods).
    void DropReceived() {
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

    Clock::time_point Now() override { return Clock::now(); }

    std::optional<std::size_t> WriteSome(std::span<const std::uint8_t> bytes,
                                         std::string& error) override {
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

    std::size_t Queued() override { return Pending() + m_socket.Unacknowledged(); }

    TReady Wait(bool forWrite, Clock::time_point until) override {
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

    std::optional<std::uint8_t> ReadSome() override {
        if (!DataWaiting()) {
            ReceiveAll();
        }
        if (!DataWaiting()) {
            return std::nullopt;
        }
        return m_in[m_inTaken++];
    }

private:
    std::size_t Pending() const { return m_out.size() - m_outSent; }
    bool DataWaiting() const { return m_inTaken < m_in.size(); }

    // Hands the system what waits to go out, as much as it takes now. False when the connection
    // failed, `error` then holding the system's text.
    bool Flush(std::string& error) {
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

    // Reads what has come, up to kReceiveLimit; data bytes are kept, the telnet client's answers
    // queued. True when the system had nothing more to give. Throws EComPortExt when the
    // connection is lost, or when the server sends more than the link holds unread or leaves
    // unread more than it may hold of what the link sends.
    bool ReceiveAll() {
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

// What the server answered to one COM-PORT-OPTION setting.
struct TSettingAsked {
    std::uint8_t command;
    std::vector<std::uint8_t> value;
    std::string what;  // "скорость 115200 бод"
    std::optional<std::vector<std::uint8_t>> answer;
};

std::string ValueText(std::uint8_t command, const std::vector<std::uint8_t>& value) {
    if (command == telnet::kSetBaudRate && value.size() == 4) {
        const std::uint32_t baud = (std::uint32_t{value[0]} << 24) |
                                   (std::uint32_t{value[1]} << 16) |
                                   (std::uint32_t{value[2]} << 8) | value[3];
        return std::to_string(baud);
    }
    std::string text;
    for (const std::uint8_t byte : value) {
        text += (text.empty() ? "" : " ") + std::to_string(byte);
    }
    return text.empty() ? "пусто" : text;
}

// SET-CONTROL answers: which of the port's settings a value is of.
enum class TControl { OutboundFlow, Dtr, Rts, InboundFlow, Other };
TControl ControlOf(std::uint8_t value) {
    if (value <= 3 || (value >= 17 && value <= 19)) {
        return TControl::OutboundFlow;
    }
    if (value >= 7 && value <= 9) {
        return TControl::Dtr;
    }
    if (value >= 10 && value <= 12) {
        return TControl::Rts;
    }
    if (value >= 13 && value <= 16) {
        return TControl::InboundFlow;
    }
    return TControl::Other;
}

class TNetLink final : public TComPortBase {
public:
    using TComPortBase::TComPortBase;
    ~TNetLink() override { Close(); }

    bool Connected() const override { return m_connection != nullptr; }

    void Open() override {
        if (Connected()) {
            return;
        }
        TNetAddress address;
        try {
            address = ParseNetworkPort(m_port);
        } catch (const EPortName& error) {
            throw EComPortExt(error.Message());
        }
        auto connection = std::make_unique<TNetConnection>(m_port, address);
        if (connection->Telnet()) {
            Negotiate(*connection);
        }
        m_connection = std::move(connection);
        m_purgeConfirmed = true;
        m_notes.clear();
    }

    void RaiseDtrRts() override {
        TNetConnection& connection = Open_();
        if (!connection.Telnet()) {
            m_notes.push_back("Порт " + m_port +
                              ": по простому TCP линии DTR и RTS не передаются, устройство их не "
                              "получит");
            return;
        }
        telnet::TTelnetClient& client = connection.Client();
        std::vector<std::uint8_t> out;
        telnet::AppendComCommand(telnet::kSetControl, std::array{telnet::kDtrOn}, out);
        telnet::AppendComCommand(telnet::kSetControl, std::array{telnet::kRtsOn}, out);
        connection.Queue(out);
        std::optional<std::uint8_t> dtr;
        std::optional<std::uint8_t> rts;
        connection.WaitFor(
            [&] {
                for (const auto& reply : client.TakeReplies()) {
                    if (reply.command != telnet::kSetControl || reply.value.size() != 1) {
                        continue;
                    }
                    const TControl control = ControlOf(reply.value[0]);
                    if (control == TControl::Dtr) {
                        dtr = reply.value[0];
                    } else if (control == TControl::Rts) {
                        rts = reply.value[0];
                    }
                }
                return dtr && rts;
            },
            Clock::now() + kLinesConfirmLimit);
        if (dtr && *dtr != telnet::kDtrOn) {
            throw LineFailure(m_port, "DTR", "сервер " + connection.Server() + " не поднял линию",
                              0);
        }
        if (rts && *rts != telnet::kRtsOn) {
            throw LineFailure(m_port, "RTS", "сервер " + connection.Server() + " не поднял линию",
                              0);
        }
        if (!dtr || !rts) {
            const std::string lines = !dtr && !rts ? "DTR и RTS" : !dtr ? "DTR" : "RTS";
            m_notes.push_back("Порт " + m_port + ": сервер " + connection.Server() +
                              " не подтвердил " + lines + " за " + Seconds(kLinesConfirmLimit) +
                              ", продолжаем, как на порту без этих линий");
        }
    }

    std::vector<std::string> TakeNotes() override { return std::exchange(m_notes, {}); }

    void Purge() override {
        if (!Connected()) {
            return;
        }
        TNetConnection& connection = *m_connection;
        connection.DropReceived();
        if (!connection.Telnet()) {
            return;
        }
        telnet::TTelnetClient& client = connection.Client();
        client.TakeReplies();
        std::vector<std::uint8_t> out;
        telnet::AppendComCommand(telnet::kPurgeData, std::array{telnet::kPurgeBoth}, out);
        connection.Queue(out);
        if (!m_purgeConfirmed) {
            connection.WaitFor([] { return true; }, Clock::now());
            return;
        }
        bool confirmed = false;
        connection.WaitFor(
            [&] {
                for (const auto& reply : client.TakeReplies()) {
                    confirmed = confirmed || reply.command == telnet::kPurgeData;
                }
                return confirmed;
            },
            Clock::now() + kPurgeConfirmLimit);
        m_purgeConfirmed = confirmed;
        // What came before the confirmation was sent before the purge.
        connection.DropReceived();
    }

    TBlockReply SendBlock(std::span<const std::uint8_t> block) override {
        return SendAndAwaitReply(Open_(), block, TLineKind::Network);
    }

    void Close() noexcept override { m_connection.reset(); }

private:
    TNetConnection& Open_() {
        if (!m_connection) {
            throw PortClosed(m_port, 0);
        }
        return *m_connection;
    }

    // The telnet options, then the line settings, each step answered within kNegotiationLimit.
    // DTR and RTS go low first, as a port of this machine is opened: their answers, where the
    // server gives them, come before those of the settings.
    void Negotiate(TNetConnection& connection) {
        using namespace telnet;
        TTelnetClient& client = connection.Client();
        std::vector<std::uint8_t> out;
        client.Start(out);
        connection.Queue(out);
        const auto answered = [&](TOptionState state) { return state != TOptionState::Asked; };
        const bool options = connection.WaitFor(
            [&] {
                return answered(client.Local(kComPort)) && answered(client.Local(kBinary)) &&
                       answered(client.Remote(kBinary));
            },
            Clock::now() + kNegotiationLimit);
        if (!options) {
            throw SetupFailure(m_port,
                               "сервер " + connection.Server() +
                                   " не ответил на согласование RFC 2217 (COM-PORT-OPTION) за " +
                                   Seconds(kNegotiationLimit),
                               0);
        }
        if (client.Local(kComPort) != TOptionState::On) {
            throw SetupFailure(m_port,
                               "сервер " + connection.Server() +
                                   " отказался от управления портом по RFC 2217 "
                                   "(COM-PORT-OPTION); простой TCP: tcp://" +
                                   connection.Server(),
                               0);
        }
        if (client.Local(kBinary) != TOptionState::On ||
            client.Remote(kBinary) != TOptionState::On) {
            throw SetupFailure(
                m_port,
                "сервер " + connection.Server() + " отказался от двоичной передачи (telnet BINARY)",
                0);
        }

        const auto baud = BaudValue(kBaudRate);
        std::vector<TSettingAsked> asked{
            {kSetBaudRate,
             {baud.begin(), baud.end()},
             "скорость " + std::to_string(kBaudRate) + " бод",
             {}},
            {kSetDataSize, {8}, "8 бит данных", {}},
            {kSetParity, {kParityNone}, "без чётности", {}},
            {kSetStopSize, {kOneStopBit}, "1 стоповый бит", {}},
            {kSetControl, {kNoFlowControl}, "без управления потоком", {}},
        };
        out.clear();
        AppendComCommand(kSetControl, std::array{kDtrOff}, out);
        AppendComCommand(kSetControl, std::array{kRtsOff}, out);
        for (const auto& setting : asked) {
            AppendComCommand(setting.command, setting.value, out);
        }
        connection.Queue(out);
        connection.WaitFor(
            [&] {
                for (auto& reply : client.TakeReplies()) {
                    const auto it = std::ranges::find_if(asked, [&](const TSettingAsked& a) {
                        return a.command == reply.command && !a.answer &&
                               (reply.command != kSetControl ||
                                (reply.value.size() == 1 &&
                                 ControlOf(reply.value[0]) == TControl::OutboundFlow));
                    });
                    if (it != asked.end()) {
                        it->answer = reply.value;
                    }
                }
                return std::ranges::all_of(asked,
                                           [](const auto& a) { return a.answer.has_value(); });
            },
            Clock::now() + kNegotiationLimit);
        for (const auto& setting : asked) {
            if (!setting.answer) {
                throw SetupFailure(m_port,
                                   "сервер " + connection.Server() + " не подтвердил " +
                                       setting.what + " за " + Seconds(kNegotiationLimit),
                                   0);
            }
            if (*setting.answer != setting.value) {
                throw SetupFailure(m_port,
                                   "сервер " + connection.Server() + " не установил " +
                                       setting.what + " (ответил " +
                                       ValueText(setting.command, *setting.answer) + ")",
                                   0);
            }
        }
    }

    std::unique_ptr<TNetConnection> m_connection;
    bool m_purgeConfirmed = true;
    std::vector<std::string> m_notes;
};

}  // namespace

std::unique_ptr<TSerialLink> MakeNetworkLink(const std::string& port) {
    return std::make_unique<TNetLink>(port);
}

}  // namespace lumara
