#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "link/BlockTransfer.h"
#include "link/LinkWrapper.h"

namespace lumara::cli {

// The link a run goes through, counting what is sent: every SendBlock is one send of a whole
// block, and a block sent again is the same bytes of the image as the send before. Whatever fails
// on the open port (the purge before a block as much as the block's send: a device server that
// closes the connection between two blocks is found by the purge) ends as PortFailed.
class TCountingLink final : public TLinkWrapper {
public:
    explicit TCountingLink(TSerialLink& link) : TLinkWrapper(link) {}

    void Open() override {
        Inner().Open();
        m_opened = true;
    }

    void Purge() override {
        const TSendEnd before = m_lastEnd;
        m_lastEnd = TSendEnd::PortFailed;  // unless the purge returns
        Inner().Purge();
        m_lastEnd = before;
    }

    TBlockReply SendBlock(std::span<const std::uint8_t> block) override {
        if (block.data() == m_last.data() && block.size() == m_last.size()) {
            ++m_resends;
        }
        m_last = block;
        m_sent += block.size();
        m_inFlight = true;
        m_lastEnd = TSendEnd::PortFailed;  // unless the send returns
        const TBlockReply reply = Inner().SendBlock(block);
        m_inFlight = reply.Byte() != kAccepted;
        m_lastEnd = EndOf(reply);
        return reply;
    }

    // How the last send ended.
    enum class TSendEnd {
        None,        // nothing was sent
        Accepted,    // the device took the block
        Rejected,    // it answered with anything else
        Silent,      // no reply came in time
        Stopped,     // the device stopped taking the block
        TooSlow,     // it took the block far slower than the line
        PortFailed,  // the port failed on the way (SendBlock or the Purge before it threw)
    };
    TSendEnd LastEnd() const { return m_lastEnd; }

    // Whether the port was opened.
    bool Opened() const { return m_opened; }
    std::uint64_t Sent() const { return m_sent; }
    std::uint64_t Resends() const { return m_resends; }
    // The length of the block the run ended on, when it ended with that block not accepted (its
    // send failed, found no reply, or was rejected for the last time).
    std::optional<std::uint64_t> InFlight() const {
        return m_inFlight ? std::optional<std::uint64_t>(m_last.size()) : std::nullopt;
    }

private:
    static TSendEnd EndOf(const TBlockReply& reply) {
        switch (reply.end) {
            case TBlockReply::TEnd::Answered:
                return reply.byte == kAccepted ? TSendEnd::Accepted : TSendEnd::Rejected;
            case TBlockReply::TEnd::Silent:
                return TSendEnd::Silent;
            case TBlockReply::TEnd::Stopped:
                return TSendEnd::Stopped;
            case TBlockReply::TEnd::TooSlow:
                return TSendEnd::TooSlow;
        }
        return TSendEnd::Silent;
    }

    TSendEnd m_lastEnd = TSendEnd::None;
    bool m_opened = false;
    bool m_inFlight = false;
    std::span<const std::uint8_t> m_last;
    std::uint64_t m_sent = 0;
    std::uint64_t m_resends = 0;
};

}  // namespace lumara::cli
