#include <memory>

#include "ComPort.h"
#include "NetLink.h"
#include "NetPort.h"
#include "SystemPorts.h"

namespace lumara {
namespace {

std::unique_ptr<TSerialLink> MakeFor(const std::string& port) {
    return IsNetworkPortName(port) ? MakeNetworkLink(port) : MakeLocalPort(port);
}

// A port of this machine or of a device server, as its name says; a new name may change which.
class TAnyPort final : public TSerialLink {
public:
    explicit TAnyPort(const std::string& port) : m_link(MakeFor(port)) {}

    std::string Port() const override { return m_link->Port(); }
    void SetPort(const std::string& port) override {
        if (port == m_link->Port()) {
            return;
        }
        if (IsNetworkPortName(port) == IsNetworkPortName(m_link->Port())) {
            m_link->SetPort(port);
            return;
        }
        const bool open = m_link->Connected();
        m_link->Close();
        m_link = MakeFor(port);
        if (open) {
            m_link->Open();
        }
    }
    bool Connected() const override { return m_link->Connected(); }
    void SetSynchronous() override { m_link->SetSynchronous(); }
    void Open() override { m_link->Open(); }
    void RaiseDtrRts() override { m_link->RaiseDtrRts(); }
    std::vector<std::string> TakeNotes() override { return m_link->TakeNotes(); }
    void Purge() override { m_link->Purge(); }
    TBlockReply SendBlock(std::span<const std::uint8_t> block) override {
        return m_link->SendBlock(block);
    }
    void Close() noexcept override { m_link->Close(); }

private:
    std::unique_ptr<TSerialLink> m_link;
};

}  // namespace

std::unique_ptr<TSerialLink> MakeComPort(const std::string& port) {
    return std::make_unique<TAnyPort>(port);
}

std::unique_ptr<TSerialLink> MakeFixedPort(const std::string& port) {
    return MakeFor(port);
}

}  // namespace lumara
