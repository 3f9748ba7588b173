#include "link/net/NetLink.h"

#include <memory>
#include <utility>
#include <vector>

#include "link/PortErrors.h"
#include "link/net/ComPortOption.h"
#include "link/net/NetConnection.h"
#include "link/net/NetPort.h"
#include "link/serial/ComPortBase.h"
#include "link/serial/LineWait.h"

namespace lumara {
namespace {

// The link over a connection to a device server: the connection (NetConnection.h) carries the
// bytes, and on rfc2217:// the server's port is set up, its lines raised and its buffers purged
// through the COM port control (ComPortOption.h).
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
        auto connection = std::make_unique<TNetConnection>(m_port, address, kConnectLimit);
        if (connection->Telnet()) {
            NegotiateComPort(m_port, *connection);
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
        RaiseComPortLines(m_port, connection, m_notes);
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
        // Once the server has left a purge unconfirmed, the next ones are not waited for.
        m_purgeConfirmed = PurgeComPort(connection, m_purgeConfirmed);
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

    std::unique_ptr<TNetConnection> m_connection;
    bool m_purgeConfirmed = true;
    std::vector<std::string> m_notes;
};

}  // namespace

std::unique_ptr<TSerialLink> MakeNetworkLink(const std::string& port) {
    return std::make_unique<TNetLink>(port);
}

}  // namespace lumara
