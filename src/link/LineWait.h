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

// When the reply to a block written whole is due, learnt from the driver's count of the bytes it
// still holds, asked again while that is not 0. Each answer bounds the moment the block's last
// byte leaves the line, UnseenBytes(kind) of line time on top (no more than the block itself);
// the earliest bound holds, so a driver that over-counts costs nothing once its count falls. Both
// platforms' links wait by it.
class TReplyDue {
public:
    using Clock = std::chrono::steady_clock;

    // The driver held `queued` bytes at `now`, when the last byte of a block of `blockSize` bytes
    // had been written.
    TReplyDue(Clock::time_point now, std::size_t queued, TLineKind kind, std::size_t blockSize);

    // When the reply is given up: kReplyTimeout after the last byte can have left the line, or,
    // while the driver still holds bytes, kStallLimit after its count last fell.
    Clock::time_point Deadline() const;
    // How long to wait from `now` before asking the driver again: up to the deadline, or
    // kQueueLookInterval while it still holds bytes.
    Clock::time_point NextLook(Clock::time_point now) const;
    // Whether the driver still holds bytes, and so is to be asked again.
    bool Draining() const { return m_queued > 0; }
    // The driver's answer at `now`.
    void Queued(std::size_t queued, Clock::time_point now);

private:
    std::size_t m_unseen;
    std::size_t m_queued;
    Clock::time_point m_moved;    // when the count last fell
    Clock::time_point m_offLine;  // the latest the last byte leaves the line
};

// Puts `block` on the line and waits for the device's one-byte reply. The far end's progress is
// what the driver shows of it when asked, however it wakes a writer: bytes it takes, and a count
// of bytes still to send that falls. Returns the reply, or nothing when none will come:
// - while the block goes out, the driver showed no progress for kStallLimit (the device stopped
//   reading);
// - once it is written, the driver's count of bytes still to send stood still for kStallLimit;
// - nothing came within kReplyTimeout of the moment the block's last byte can have left the line
//   at the latest, as TReplyDue learns it from the driver.
// A reply that is there when a limit runs out is still taken. `idle`, when set, runs between two
// waits, at least every kIdleInterval. Throws what the driver throws.
std::optional<std::uint8_t> SendAndAwaitReply(TLineDriver& driver,
                                              std::span<const std::uint8_t> block, TLineKind kind,
                                              const TLinkIdle& idle = {});

}  // namespace lumara
