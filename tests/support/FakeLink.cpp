#include "FakeLink.h"

namespace lumara::test {

void TFakeLink::SetPort(const std::string& name) {
    portsSet.push_back(name);
    if (setPortError) {
        connected = false;
        throw EComPortExt(*setPortError);
    }
    port = name;
}

void TFakeLink::Open() {
    calls.push_back("open");
    ++opens;
    if (openError) {
        throw EComPortExt(*openError);
    }
    connected = true;
}

void TFakeLink::RaiseDtrRts() {
    calls.push_back("dtr-rts");
    if (dtrError) {
        throw EComPortExt(*dtrError);
    }
}

std::size_t TFakeLink::Write(std::span<const std::uint8_t> bytes) {
    calls.push_back("write");
    if (!connected) {
        return 0;
    }
    sends.emplace_back(bytes.begin(), bytes.end());
    if (onWrite) {
        onWrite();
    }
    return bytes.size();
}

std::size_t TFakeLink::ReadByte(std::uint8_t& byte, std::chrono::milliseconds timeout) {
    calls.push_back("read");
    readTimeouts.push_back(timeout);
    byte = 0xFF;
    if (replies.empty()) {
        byte = 0x11;
        return 1;
    }
    const auto reply = replies.front();
    replies.pop_front();
    if (!reply) {
        return 0;
    }
    byte = *reply;
    return 1;
}

void TFakeLink::Close() noexcept {
    calls.push_back("close");
    connected = false;
}

}  // namespace lumara::test
