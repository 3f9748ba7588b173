#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "link/BlockTiming.h"

namespace lumara {

// What a serial driver offers the wait for a block's reply: calls that return at once, and one
// bounded wait. Both platforms' links offer their port this way; tests offer simulated drivers
// with a clock of their own.
class TLineDriver {
public:
    using Clock = std::chrono::steady_clock;
    enum class TReady { Nothing, Writable, Readable };

    virtual ~TLineDriver() = default;

    virtual Clock::time_point Now() = 0;
    // Hands the driver as many of `bytes` as it takes now, without waiting (where the system
    // bounds a write only as a whole: within kPieceWriteTimeout). Returns the count it took (0
    // while its buffer is full), or nothing when the write failed, `error` then holding the
    // system's text.
    virtual std::optional<std::size_t> WriteSome(std::span<const std::uint8_t> bytes,
                                                 std::string& error) = 0;
    // How many bytes the driver still holds, not yet passed to the UART or the adapter; 0 where it
    // cannot tell. Answers from the driver's counters, never waiting.
    virtual std::size_t Queued() = 0;
    // Waits until the driver can take more bytes (`forWrite`) or a byte has come in (otherwise),
    // or until `until`; may also return early with Nothing. Throws EComPortExt when the device
    // has gone (hang-up, unplugged) or the port fails.
    virtual TReady Wait(bool forWrite, Clock::time_point until) = 0;
    // Takes one received byte, or nothing when none is there after all. Throws EComPortExt when
    // the device has gone or the read fails.
    virtual std::optional<std::uint8_t> ReadSome() = 0;
};

// When the reply to a block written whole is due, learnt from the driver's count of the bytes it
// still holds, asked again while that is not 0. Both platforms' links wait by it.
class TReplyDue {
public:
    using Clock = std::chrono::steady_clock;

    // The block of `blockSize` bytes went to the driver from `began`; when its last byte had, the
    // driver held `queued` bytes at `now`.
    TReplyDue(Clock::time_point began, Clock::time_point now, std::size_t queued, TLineKind kind,
              std::size_t blockSize);

    // Whether the driver still holds bytes of the block, and so is to be asked again.
    bool Draining() const { return m_queued > 0; }
    // Once the driver holds none: when the reply is given up. kReplyTimeout after the last byte
    // can have left the line at line speed (UnseenBytes(kind) after the driver was first seen
    // empty), and never before kReplyTimeout after the block's line time from its first byte,
    // whatever the driver shows (a device server or a bridge drains it at once).
    Clock::time_point Deadline() const;
    // While the driver holds bytes: when they are taken to be stuck (the device stopped reading),
    // StallLimit(kind) after its count last fell.
    Clock::time_point Stalled() const;
    // When to ask the driver again, or, once it is empty, to give the reply up.
    Clock::time_point NextLook(Clock::time_point now) const;
    // The driver's answer, asked before `now`.
    void Queued(std::size_t queued, Clock::time_point now);
    // The driver's last answer.
    std::size_t Held() const { return m_queued; }

private:
    std::chrono::microseconds m_unseen;
    std::chrono::microseconds m_stallLimit;
    Clock::time_point m_lineDone;  // the block's line time from its first byte
    std::size_t m_queued;
    Clock::time_point m_moved;                 // when the count last fell
    std::optional<Clock::time_point> m_empty;  // when the driver was first seen to hold none
};

// Puts `block` on the line and waits for the device's one-byte reply. The far end's progress is
// what the driver shows of it when asked, however it wakes a writer: bytes it takes, and a count
// of bytes still to send that falls. Returns the reply, or how it failed to come:
// - Stopped: the driver showed no progress for StallLimit(kind), while the block went out or
//   while it still held some of it;
// - TooSlow: the device still took bytes, but the block had not left the driver SlowLimit after
//   its first byte;
// - Silent: nothing came by TReplyDue::Deadline, once the driver held none of the block.
// A reply that is there when a limit runs out is still taken. A driver's answer that comes late
// (the calling thread held up) is weighed before any limit is judged, so a held-up thread never
// calls a device that still reads stopped. A write that fails ends the writing; the reply is
// still waited for, and the failure named in the result. Throws what the driver throws.
TBlockReply SendAndAwaitReply(TLineDriver& driver, std::span<const std::uint8_t> block,
                              TLineKind kind);

}  // namespace lumara
