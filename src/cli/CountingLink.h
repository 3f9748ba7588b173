#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "link/BlockTransfer.h"
#include "link/LinkWrapper.h"

namespace lumara::cli {

// The link a run goes through, counting what is sent: every SendBlock is one send of a whole
// block, and a block sent again is the same bytes of the image as the send before.
class TCountingLink final : public TLinkWrapper {
public:
    explicit TCountingLink(TSerialLink& link) : TLinkWrapper(link) {}

    TBlockReply SendBlock(std::span<const std::uint8_t> block) override {
        if (block.data() == m_last.data() && block.size() == m_last.size()) {
            ++m_resends;
        }
        m_last = block;
        m_sent += block.size();
        m_inFlight = true;
        const TBlockReply reply = Inner().SendBlock(block);
        m_inFlight = reply.Byte() != kAccepted;
        return reply;
    }

    std::uint64_t Sent() const { return m_sent; }
    std::uint64_t Resends() const { return m_resends; }
    // The length of the block the run ended on, when it ended with that block not accepted (its
    // send failed, found no reply, or was rejected for the last time).
    std::optional<std::uint64_t> InFlight() const {
        return m_inFlight ? std::optional<std::uint64_t>(m_last.size()) : std::nullopt;
    }

private:
    bool m_inFlight = false;
    std::span<const std::uint8_t> m_last;
    std::uint64_t m_sent = 0;
    std::uint64_t m_resends = 0;
};

}  // namespace lumara::cli
