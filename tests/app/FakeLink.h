#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "SerialLink.h"

namespace lumara::test {

// A link with no device behind it: it records what the window does with it, and its open or its
// DTR/RTS raise can be made to fail with a given message.
class TFakeLink final : public TSerialLink {
public:
    std::string port = "COM1";
    bool connected = false;
    int opens = 0;
    std::vector<std::string> portsSet;
    std::optional<std::string> openError;
    std::optional<std::string> dtrError;
    std::optional<std::string> setPortError;

    std::string Port() const override { return port; }
    void SetPort(const std::string& name) override {
        portsSet.push_back(name);
        if (setPortError) {
            connected = false;
            throw EComPortExt(*setPortError);
        }
        port = name;
    }
    bool Connected() const override { return connected; }
    void SetSynchronous() override {}
    void Open() override {
        ++opens;
        if (openError) {
            throw EComPortExt(*openError);
        }
        connected = true;
    }
    void RaiseDtrRts() override {
        if (dtrError) {
            throw EComPortExt(*dtrError);
        }
    }
    void Purge() override {}
    std::size_t Write(std::span<const std::uint8_t>) override { return 0; }
    std::size_t QueuedBytes() override { return 0; }
    std::size_t ReadByte(std::uint8_t& byte, std::chrono::milliseconds) override {
        byte = 0xFF;
        return 0;
    }
    void Close() noexcept override { connected = false; }
};

}  // namespace lumara::test
