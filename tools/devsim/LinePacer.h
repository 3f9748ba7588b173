#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>

namespace lumara::devsim {

// The device at the end of a line at a baud rate (8N1: 10 bits a byte): bytes are taken off the
// line no faster than it carries them, and a block's reply goes out no sooner than the line
// could have carried the block and the reply. Without a baud rate nothing is paced.
class TLinePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit TLinePacer(unsigned baud) : m_baud(baud) {}

    bool Paced() const { return m_baud > 0; }
    // A byte's line time at the baud rate (10 bits), 0 without one.
    std::chrono::nanoseconds ByteTime() const;

    struct TAllowed {
        std::size_t bytes = 0;  // 0 when the device is to stop
        // How late the device's thread woke from its wait for the line, when it waited.
        std::optional<std::chrono::nanoseconds> late;
    };
    // How many of `want` bytes the line has carried by now, waiting until it has carried some (a
    // slice of about 2 ms of line time, or `want` when that is less); none when `stop` is set once
    // the wait is over. Paced lines only.
    TAllowed Allows(std::size_t want, const std::atomic<bool>& stop);

    // `count` bytes were taken off the line at `now`: when the first of them came in (on a paced
    // line as the line carried it, `now` otherwise). The line's clock moves on by their line time.
    Clock::time_point Took(std::size_t count, Clock::time_point now);

    // Waits until the reply to a block of `size` bytes whose first byte came in at `start` is
    // due: the line time of the block and its reply from `start` (a pause of the sender's adds to
    // it), and never less than the reply byte's own after the block's last byte. Paced lines only.
    void AwaitReply(Clock::time_point start, std::size_t size) const;

private:
    unsigned m_baud;
    // When the line had carried every byte taken so far (it saves up no time while idle).
    Clock::time_point m_lineClock;
};

}  // namespace lumara::devsim
