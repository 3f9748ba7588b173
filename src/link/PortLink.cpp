/*
 * Chooses the network or the local kind of link from the port's name. One link object serves its
 * holder across a change of kind: a name of the same kind goes to the inner link, one of the other
 * kind replaces it.
 */
#include <memory>

#include "link/ComPort.h"
#include "link/LinkWrapper.h"
#include "link/net/NetLink.h"
#include "link/net/NetPort.h"
#include "link/ports/SystemPorts.h"

namespace lumara {
namespace {

std::unique_ptr<TSerialLink> MakeFor(const std::string& port) {
    return IsNetworkPortName(port) ? MakeNetworkLink(port) : MakeLocalPort(port);
}

// A port of this machine or of a device server, as its name says; a new name may change which.
class TAnyPort final : public TLinkWrapper {
public:
    explicit TAnyPort(const std::string& port) : TAnyPort(MakeFor(port)) {}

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
        // The base still refers to the link destroyed by the assignment above, so it is redirected
        // before Open.
        SetInner(*m_link);
        if (open) {
            m_link->Open();
        }
    }

private:
    // The base is initialised first, while `link` still owns the object; moving the pointer leaves
    // that object where it is.
    explicit TAnyPort(std::unique_ptr<TSerialLink> link)
        : TLinkWrapper(*link), m_link(std::move(link)) {}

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
