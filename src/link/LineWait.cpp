#include "LineWait.h"

#include <algorithm>
#include <cstdint>

namespace lumara {

TReplyDue::TReplyDue(Clock::time_point now, std::size_t queued, TLineKind kind,
                     std::size_t blockSize)
    : m_unseen(std::min(UnseenBytes(kind), blockSize)),
      m_queued(queued),
      m_moved(now),
      m_offLine(now + LineTime(queued + m_unseen)) {}

TReplyDue::Clock::time_point TReplyDue::Deadline() const {
    const Clock::time_point due = m_offLine + kReplyTimeout;
    return Draining() ? std::min(due, m_moved + kStallLimit) : due;
}

TReplyDue::Clock::time_point TReplyDue::NextLook(Clock::time_point now) const {
    return Draining() ? std::min(Deadline(), now + kQueueLookInterval) : Deadline();
}

void TReplyDue::Queued(std::size_t queued, Clock::time_point now) {
    if (queued < m_queued) {
        m_moved = now;
    }
    m_queued = queued;
    m_offLine = std::min(m_offLine, now + LineTime(queued + m_unseen));
}

std::optional<std::uint8_t> SendAndAwaitReply(TLineDriver& driver,
                                              std::span<const std::uint8_t> block, TLineKind kind,
                                              const TLinkIdle& idle) {
    using Clock = TLineDriver::Clock;
    using TReady = TLineDriver::TReady;

    // No wait runs past the next turn of `idle`.
    const auto idleBound = [&](Clock::time_point until) {
        return idle ? std::min(until, driver.Now() + kIdleInterval) : until;
    };

    // The block goes to the driver as fast as it takes it. While the driver is full, it is asked
    // every kQueueLookInterval whether it takes more or holds less: either means the far end
    // reads. A driver need not wake a writer for either (a pseudo-terminal frees room without a
    // wake-up, cdc_acm wakes one only once every transfer has gone), so a wake-up is only a hint
    // to look sooner.
    std::size_t written = 0;
    Clock::time_point moved = driver.Now();
    // The driver's count at the last look while full; none yet after a write it took.
    constexpr std::size_t kNoLook = SIZE_MAX;
    std::size_t held = kNoLook;
    while (written < block.size()) {
        const auto taken = driver.WriteSome(block.subspan(written));
        if (!taken) {
            break;  // what the device makes of a failed write is its reply
        }
        if (*taken > 0) {
            written += *taken;
            moved = driver.Now();
            held = kNoLook;
            continue;
        }
        const std::size_t queued = driver.Queued();
        if (held != kNoLook && queued < held) {
            moved = driver.Now();
        }
        held = queued;
        const Clock::time_point stalled = moved + kStallLimit;
        const Clock::time_point now = driver.Now();
        if (now >= stalled) {
            return std::nullopt;
        }
        driver.Wait(true, idleBound(std::min(stalled, now + kQueueLookInterval)));
        if (idle) {
            idle();
        }
    }

    // The reply is due kReplyTimeout after the last byte has left the line.
    TReplyDue due(driver.Now(), driver.Queued(), kind, written);
    for (;;) {
        const Clock::time_point now = driver.Now();
        // Once the deadline has passed, one look that does not wait: a reply that came while
        // `idle` ran is still taken.
        const bool last = now >= due.Deadline();
        const Clock::time_point until = last ? now : idleBound(due.NextLook(now));
        if (driver.Wait(false, until) == TReady::Readable) {
            if (const auto reply = driver.ReadSome()) {
                return reply;
            }
        }
        if (last) {
            return std::nullopt;
        }
        if (due.Draining()) {
            const std::size_t left = driver.Queued();
            due.Queued(left, driver.Now());
        }
        if (idle) {
            idle();
        }
    }
}

}  // namespace lumara
