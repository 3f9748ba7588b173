#include "LineWait.h"

#include <algorithm>

namespace lumara {

TReplyDue::TReplyDue(Clock::time_point now, std::size_t queued, TLineKind kind)
    : m_unseen(UnseenBytes(kind)),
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
                                              std::span<const std::uint8_t> block, TLineKind kind) {
    using Clock = TLineDriver::Clock;
    using TReady = TLineDriver::TReady;

    // The block goes to the driver as fast as it takes it. The driver moves it on as the line
    // takes it, and says so by waking a writer when it has room again: no wake for kStallLimit
    // means the device has stopped reading. (Filling what little room was left is no sign of
    // life: a driver takes such crumbs at any time, and a pseudo-terminal frees room inside
    // itself without waking anybody.)
    std::size_t written = 0;
    Clock::time_point moved = driver.Now();
    while (written < block.size()) {
        const auto taken = driver.WriteSome(block.subspan(written));
        if (!taken) {
            break;  // what the device makes of a failed write is its reply
        }
        written += *taken;
        if (*taken > 0) {
            continue;
        }
        const Clock::time_point stalled = moved + kStallLimit;
        if (driver.Now() >= stalled) {
            return std::nullopt;
        }
        // Room found only as the wait runs out (poll looks once more then) was freed without
        // waking anybody: no sign that the device reads.
        if (driver.Wait(true, stalled) == TReady::Writable && driver.Now() < stalled) {
            moved = driver.Now();
        }
    }

    // The reply is due kReplyTimeout after the last byte has left the line.
    TReplyDue due(driver.Now(), driver.Queued(), kind);
    for (;;) {
        const Clock::time_point now = driver.Now();
        if (now >= due.Deadline()) {
            return std::nullopt;
        }
        if (driver.Wait(false, due.NextLook(now)) == TReady::Readable) {
            if (const auto reply = driver.ReadSome()) {
                return reply;
            }
        }
        if (due.Draining()) {
            const std::size_t left = driver.Queued();
            due.Queued(left, driver.Now());
        }
    }
}

}  // namespace lumara
