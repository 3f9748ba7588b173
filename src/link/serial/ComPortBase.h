#pragma once

#include <string>

#include "link/SerialLink.h"

namespace lumara {

// What every platform's port shares: the port name, kept while closed, and the reopening of an
// open link when the name changes.
class TComPortBase : public TSerialLink {
public:
    explicit TComPortBase(std::string port) : m_port(std::move(port)) {}

    std::string Port() const override { return m_port; }

    void SetPort(const std::string& port) override {
        if (port == m_port) {
            return;
        }
        m_port = port;
        if (Connected()) {
            Close();
            Open();
        }
    }

    void SetSynchronous() override {
        // Every platform's port is opened for synchronous calls only: each read and write
        // finishes or times out before it returns.
    }

protected:
    std::string m_port;
};

}  // namespace lumara
