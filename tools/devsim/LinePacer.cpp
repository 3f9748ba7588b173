#include "LinePacer.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace lumara::devsim {

std::chrono::nanoseconds TLinePacer::ByteTime() const {
    return std::chrono::nanoseconds(m_baud > 0 ? 10 * 1'000'000'000LL / m_baud : 0);
}

TLinePacer::TAllowed TLinePacer::Allows(std::size_t want, const std::atomic<bool>& stop) {
    const std::chrono::nanoseconds byteTime = ByteTime();
    // Bytes are taken in slices of about 2 ms of line time, not one by one.
    const std::size_t slice = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::chrono::nanoseconds(std::chrono::milliseconds(2)) /
                                    byteTime));
    auto now = Clock::now();
    // An idle line saves up no time: the first byte after a pause has just come in.
    m_lineClock = std::max(m_lineClock, now - byteTime);
    const auto carried = [&] {
        return static_cast<std::size_t>((Clock::now() - m_lineClock) / byteTime);
    };
    TAllowed result;
    std::size_t allowed = carried();
    if (allowed < std::min(want, slice)) {
        const auto until =
            m_lineClock + byteTime * static_cast<std::int64_t>(std::min(want, slice));
        std::this_thread::sleep_until(until);
        result.late = Clock::now() - until;
        if (stop) {
            return result;
        }
        allowed = carried();
    }
    result.bytes = std::min(want, allowed);
    return result;
}

TLinePacer::Clock::time_point TLinePacer::Took(std::size_t count, Clock::time_point now) {
    if (!Paced()) {
        return now;
    }
    const std::chrono::nanoseconds byteTime = ByteTime();
    const Clock::time_point firstIn = std::min(now, m_lineClock + byteTime);
    m_lineClock += byteTime * static_cast<std::int64_t>(count);
    return firstIn;
}

void TLinePacer::AwaitReply(Clock::time_point start, std::size_t size) const {
    // On a real line the block's bytes stream in from its first byte on, 10 bits each (8N1),
    // and the reply byte takes its own 10 bits: the reply goes out that long after the first
    // byte arrived (the bytes were taken at that pace; a pause of the sender's adds to it).
    const auto lineTime = std::chrono::nanoseconds(
        static_cast<std::int64_t>((size + 1) * 10 * 1'000'000'000ULL / m_baud));
    const std::chrono::nanoseconds replyTime = ByteTime();
    std::this_thread::sleep_until(std::max(start + lineTime, m_lineClock + replyTime));
}

}  // namespace lumara::devsim
