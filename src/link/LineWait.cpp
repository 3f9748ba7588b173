#include "LineWait.h"

#include <algorithm>

namespace lumara {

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
    const std::size_t unseen = UnseenBytes(kind);
    Clock::time_point now = driver.Now();
    std::size_t queued = driver.Queued();
    moved = now;
    Clock::time_point offLine = now + LineTime(queued + unseen);
    for (;;) {
        Clock::time_point deadline = offLine + kReplyTimeout;
        Clock::time_point until = deadline;
        if (queued > 0) {
            deadline = std::min(deadline, moved + kStallLimit);
            until = std::min(deadline, now + kQueueLookInterval);
        }
        if (now >= deadline) {
            return std::nullopt;
        }
        if (driver.Wait(false, until) == TReady::Readable) {
            if (const auto reply = driver.ReadSome()) {
                return reply;
            }
        }
        now = driver.Now();
        if (queued > 0) {
            const std::size_t left = driver.Queued();
            now = driver.Now();
            if (left < queued) {
                moved = now;
            }
            queued = left;
            offLine = std::min(offLine, now + LineTime(queued + unseen));
        }
    }
}

}  // namespace lumara
