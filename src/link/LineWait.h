#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "BlockTiming.h"

namespace lumara {

// What a serial driver offers the wait for a block's reply: calls that return at once, and one
// bounded wait. The POSIX link offers its tty this way; tests offer simulated drivers with a
// clock of their own.
class TLineDriver {
public:
    using Clock = std::chrono::steady_clock;
    enum class TReady { Nothing, Writable, Readable };

    virtual ~TLineDriver() = default;

    virtual Clock::time_point Now() = 0;
    // Hands the driver as many of `bytes` as it takes now, without waiting. Returns the count it
    // took (0 while its buffer is full), or nothing when the write failed: a failed write shows
    // only as a missing or wrong reply.
    virtual std::optional<std::size_t> WriteSome(std::span<const std::uint8_t> bytes) = 0;
    // How many bytes the driver still holds, not yet passed to the UART or the adapter; 0 where it
    // cannot tell. Answers from the driver's counters, never waiting.
    virtual std::size_t Queued() = 0;
    // Waits until the driver can take more bytes (`forWrite`) or a byte has come in (otherwise),
    // or until `until`; may also return early with Nothing. Throws EComPortExt when the device
    // has gone (hang-up, unplugged).
    virtual TReady Wait(bool forWrite, Clock::time_point until) = 0;
    // Takes one received byte, or nothing when none is there after all. Throws EComPortExt when
    // the device has gone or the read fails.
    virtual std::optional<std::uint8_t> ReadSome() = 0;
};

// Puts `block` on the line and waits for the device's one-byte reply. Returns the reply, or
// nothing when none will come:
// - the driver took no more of the block for kStallLimit (the device stopped reading);
// - the driver's count of bytes still to send stood still for kStallLimit;
// - nothing came within kReplyTimeout of the moment the block's last byte can have left the line
//   at the latest. That moment is learnt from the driver while it drains: its count is asked again
//   every kQueueLookInterval while it is not 0, each answer bounding the moment anew (so a driver
//   that over-counts costs nothing once its count falls), with UnseenBytes(kind) of line time on
//   top for what the hardware holds where the driver does not count it.
// Throws what the driver throws.
std::optional<std::uint8_t> SendAndAwaitReply(TLineDriver& driver,
                                              std::span<const std::uint8_t> block, TLineKind kind);

}  // namespace lumara
