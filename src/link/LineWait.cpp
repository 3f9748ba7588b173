#include "LineWait.h"

#include <algorithm>
#include <cstdint>

namespace lumara {

TReplyDue::TReplyDue(Clock::time_point began, Clock::time_point now, std::size_t queued,
                     TLineKind kind, std::size_t blockSize)
    : m_unseen(LineTime(std::min(UnseenBytes(kind), blockSize))),
      m_stallLimit(StallLimit(kind)),
      m_lineDone(began + LineTime(blockSize)),
      m_queued(queued),
      m_moved(now) {
    if (queued == 0) {
        m_empty = now;
    }
}

TReplyDue::Clock::time_point TReplyDue::Deadline() const {
    return std::max(m_empty.value_or(m_moved) + m_unseen, m_lineDone) + kReplyTimeout;
}

TReplyDue::Clock::time_point TReplyDue::Stalled() const {
    return m_moved + m_stallLimit;
}

TReplyDue::Clock::time_point TReplyDue::NextLook(Clock::time_point now) const {
    return Draining() ? std::min(Stalled(), now + kQueueLookInterval) : Deadline();
}

void TReplyDue::Queued(std::size_t queued, Clock::time_point now) {
    if (queued < m_queued) {
        m_moved = now;
    }
    m_queued = queued;
    if (queued == 0 && !m_empty) {
        m_empty = now;
    }
}

TBlockReply SendAndAwaitReply(TLineDriver& driver, std::span<const std::uint8_t> block,
                              TLineKind kind) {
    return SendAndAwaitReplyOn(driver, block, kind);
}

}  // namespace lumara
