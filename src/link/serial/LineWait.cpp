#include "link/serial/LineWait.h"

#include <algorithm>
#include <cstdint>
#include <optional>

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
    using Clock = TLineDriver::Clock;
    using TReady = TLineDriver::TReady;
    using TEnd = TBlockReply::TEnd;

    const Clock::time_point began = driver.Now();
    const Clock::time_point slowAt = began + SlowLimit(block.size());
    TBlockReply result;
    const auto givenUp = [&](TEnd end, std::size_t held, std::size_t written) -> TBlockReply& {
        result.end = end;
        result.taken = written - std::min(held, written);
        result.spent = std::chrono::duration_cast<std::chrono::milliseconds>(driver.Now() - began);
        return result;
    };

    // The block goes to the driver as fast as it takes it. While the driver is full, it is asked
    // every kQueueLookInterval whether it takes more or holds less: either means the far end
    // reads. A driver need not wake a writer for either (a pseudo-terminal frees room without a
    // wake-up, cdc_acm wakes one only once every transfer has gone), so a wake-up is only a hint
    // to look sooner. Every limit is judged by a time taken before the driver was last asked, so
    // that a thread held up between two looks weighs what the driver did meanwhile first.
    std::size_t written = 0;
    // When the driver last took bytes or held fewer. After a write it took, `took` says so until
    // the driver is full again; `moved` is then the time after that write.
    Clock::time_point moved = began;
    bool took = false;
    // The driver's count at the last look while full; none yet after a write it took.
    constexpr std::size_t kNoLook = SIZE_MAX;
    std::size_t held = kNoLook;
    Clock::time_point before = began;
    while (written < block.size()) {
        const auto taken = driver.WriteSome(block.subspan(written), result.writeError);
        if (!taken) {
            break;  // what the device makes of a failed write is its reply
        }
        if (*taken > 0) {
            written += *taken;
            took = true;
            held = kNoLook;
            if (written < block.size() && before >= slowAt) {
                givenUp(TEnd::TooSlow, driver.Queued(), written);
                return result;
            }
            if (written < block.size()) {
                before = driver.Now();  // (once the block is written, the wait below reads it)
            }
            continue;
        }
        if (took) {
            moved = before;
            took = false;
        }
        const std::size_t queued = driver.Queued();
        if (held != kNoLook && queued < held) {
            moved = driver.Now();
        }
        held = queued;
        const auto stallLimit = StallLimit(kind);
        if (before >= moved + stallLimit) {
            givenUp(TEnd::Stopped, queued, written);
            return result;
        }
        if (before >= slowAt) {
            givenUp(TEnd::TooSlow, queued, written);
            return result;
        }
        driver.Wait(true, std::min({moved + stallLimit, slowAt, before + kQueueLookInterval}));
        before = driver.Now();
    }

    // The reply is due kReplyTimeout after the last byte has left the line.
    const std::size_t queued = driver.Queued();
    before = driver.Now();
    TReplyDue due(began, before, queued, kind, written);
    for (;;) {
        if (due.Draining()) {
            const std::size_t left = driver.Queued();
            due.Queued(left, driver.Now());
        }
        std::optional<TEnd> verdict;
        if (due.Draining()) {
            if (before >= due.Stalled()) {
                verdict = TEnd::Stopped;
            } else if (before >= slowAt) {
                verdict = TEnd::TooSlow;
            }
        } else if (before >= due.Deadline()) {
            verdict = TEnd::Silent;
        }
        // Once a limit has run out, one look that does not wait: a reply that is there is taken.
        Clock::time_point until = verdict ? before : due.NextLook(before);
        if (!verdict && due.Draining()) {
            until = std::min(until, slowAt);
        }
        if (driver.Wait(false, until) == TReady::Readable) {
            if (const auto reply = driver.ReadSome()) {
                result.end = TEnd::Answered;
                result.byte = *reply;
                return result;
            }
        }
        if (verdict) {
            givenUp(*verdict, due.Held(), written);
            return result;
        }
        before = driver.Now();
    }
}

}  // namespace lumara
