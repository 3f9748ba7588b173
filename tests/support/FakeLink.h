#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/SerialLink.h"

namespace lumara::test {

// A link with a scripted device behind it, recording what is done with it. Its open, its DTR/RTS
// raise and its change of port can be made to fail with a given message.
class TFakeLink final : public TSerialLink {
public:
    // The device's reply to each send of a block in turn, std::nullopt for silence. Past the end
    // of the script every block is accepted.
    std::deque<std::optional<std::uint8_t>> replies;
    std::vector<std::vector<std::uint8_t>> sends;  // every block sent on the open link
    // The operations in order: "sync", "open", "dtr-rts", "purge", "send", "close".
    std::vector<std::string> calls;
    std::string port = "COM1";
    bool connected = false;
    int opens = 0;
    std::vector<std::string> portsSet;  // every SetPort, in order
    std::optional<std::string> openError;
    std::optional<std::string> dtrError;
    // SetPort fails as a reopening that failed: the link is left closed.
    std::optional<std::string> setPortError;
    // How the first sends end, before `replies` are taken (a device too slow, a failed write).
    std::deque<TBlockReply> endings;
    std::function<void()> onWrite;  // runs inside each SendBlock on the open link
    std::function<void()> onOpen;   // runs inside each Open, before it opens

    std::string Port() const override { return port; }
    void SetPort(const std::string& name) override;
    bool Connected() const override { return connected; }
    void SetSynchronous() override { calls.push_back("sync"); }
    void Open() override;
    void RaiseDtrRts() override;
    void Purge() override { calls.push_back("purge"); }
    // Records the block and answers with the next reply of the script; on a closed link it
    // throws EComPortExt, as a real port's read does.
    TBlockReply SendBlock(std::span<const std::uint8_t> block) override;
    void Close() noexcept override;
};

}  // namespace lumara::test
