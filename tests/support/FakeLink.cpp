/*
 * A scripted serial link for tests: it records what it is asked to do, throws EComPortExt where an
 * error text is set, and answers blocks from a queue of replies.
 */
#include "FakeLink.h"

#include "BlockTransfer.h"

namespace lumara::test {

void TFakeLink::SetPort(const std::string& name) {
    portsSet.push_back(name);
    if (setPortError) {
        // A failed change closes the link and keeps the old port name.
        connected = false;
        throw EComPortExt(*setPortError);
    }
    port = name;
}

void TFakeLink::Open() {
    calls.push_back("open");
    // Counted before the error check, so refused opens show too.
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

std::optional<std::uint8_t> TFakeLink::SendBlock(std::span<const std::uint8_t> block,
                                                 const TLinkIdle& idle) {
    calls.push_back("send");
    if (!connected) {
        throw EComPortExt("Порт " + port + " закрыт");
    }
    sends.emplace_back(block.begin(), block.end());
    if (onWrite) {
        onWrite();
    }
    for (int turn = 0; idle && turn < idleTurns; ++turn) {
        idle();
    }
    // An empty queue means acceptance, so tests script only the replies that matter.
    if (replies.empty()) {
        return kAccepted;
    }
    const auto reply = replies.front();
    replies.pop_front();
    return reply;
}

void TFakeLink::Close() noexcept {
    calls.push_back("close");
    connected = false;
}

}  // namespace lumara::test
