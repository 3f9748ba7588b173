/*
 * Plays the scripted device. An operation is recorded first, then its hook runs, and only then is
 * a scripted failure thrown, so a failed call still shows in the record.
 */
#include "FakeLink.h"

#include "link/BlockTransfer.h"

namespace lumara::test {

void TFakeLink::SetPort(const std::string& name) {
    portsSet.push_back(name);
    // On failure `port` keeps its old name, though portsSet already holds the new one.
    if (setPortError) {
        connected = false;
        throw EComPortExt(*setPortError);
    }
    port = name;
}

void TFakeLink::Open() {
    calls.push_back("open");
    ++opens;
    if (onOpen) {
        onOpen();
    }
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

TBlockReply TFakeLink::SendBlock(std::span<const std::uint8_t> block) {
    calls.push_back("send");
    if (!connected) {
        throw EComPortExt("Порт " + port + " закрыт");
    }
    sends.emplace_back(block.begin(), block.end());
    if (onWrite) {
        onWrite();
    }
    // Scripted endings are used up first; `replies` is not touched until they run out.
    if (!endings.empty()) {
        const TBlockReply ending = endings.front();
        endings.pop_front();
        return ending;
    }
    if (replies.empty()) {
        return TBlockReply::Answer(kAccepted);
    }
    const auto reply = replies.front();
    replies.pop_front();
    // An empty entry stands for silence and becomes a default-constructed TBlockReply.
    return reply ? TBlockReply::Answer(*reply) : TBlockReply{};
}

void TFakeLink::Close() noexcept {
    calls.push_back("close");
    connected = false;
}

}  // namespace lumara::test
