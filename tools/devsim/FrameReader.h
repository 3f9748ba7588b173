#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumara::devsim {

// A whole block as the device read it: its bytes, the length field included, and when its first
// byte came in.
struct TFrame {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point start;
};

// The device's reading of blocks off its line: each a 2-byte big-endian length, then that many
// bytes. A partial block followed by kResyncSilence of silence is dropped, so an uploader that
// died mid-block does not put the device out of step for the next one.
class TFrameReader {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kResyncSilence{250};

    // The line's silence counts from `now`.
    explicit TFrameReader(Clock::time_point now) : m_lastHeard(now) {}

    // Bytes of the block read so far; 0 between blocks.
    std::size_t Size() const { return m_block.size(); }
    bool Empty() const { return m_block.empty(); }

    // Something came off the line at `now` (or the device's own pause ended then: no sender's
    // silence).
    void Heard(Clock::time_point now) { m_lastHeard = now; }
    // How long the line has been silent by `now`.
    Clock::duration Silence(Clock::time_point now) const { return now - m_lastHeard; }

    // Drops a partial block when the line has been silent for more than kResyncSilence by `now`.
    // True when it did.
    bool DropIfAbandoned(Clock::time_point now);

    // Takes one byte of the line, which came in at `in`. The block when this byte completes it;
    // the next byte then starts a new one.
    std::optional<TFrame> Take(std::uint8_t byte, Clock::time_point in);

private:
    std::vector<std::uint8_t> m_block;
    std::size_t m_need = 2;  // the block's length, once its length field is in
    Clock::time_point m_start;
    Clock::time_point m_lastHeard;
};

}  // namespace lumara::devsim
