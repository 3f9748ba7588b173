#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace lumara::devsim {

struct TSimulatorStats {
    std::uint64_t blocks = 0;         // blocks received (accepted or not)
    std::uint64_t accepted = 0;       // blocks accepted
    std::uint64_t bytesReceived = 0;  // every byte that arrived
    // With pacing: the time the device held the line, from each block's first byte in to its
    // reply out, summed over the blocks.
    std::chrono::nanoseconds lineWait{0};
    // The time the device waited for the host: from each reply written to the first byte of the
    // next block, summed over the simulator's life.
    std::chrono::nanoseconds hostWait{0};
    // The longest the line stayed idle inside a block: from the read that brought some of its
    // bytes to the next (a sender that pauses mid-block; over 250 ms and the device drops the
    // block).
    std::chrono::nanoseconds longestGapInBlock{0};
    // With pacing: the longest the device's own thread woke late from a wait for the line, its
    // share of such a pause on a loaded machine.
    std::chrono::nanoseconds longestLate{0};
    // When the first byte of the session came in and when the last reply went out.
    std::chrono::steady_clock::time_point firstByte;
    std::chrono::steady_clock::time_point lastReply;
};

// The simulator's figures as its serving thread notes them, read from any thread.
class TFigures {
public:
    using Clock = std::chrono::steady_clock;

    TSimulatorStats Snapshot() const;
    std::uint64_t BytesReceived() const;
    std::uint64_t Accepted() const;

    // `count` more bytes came in; the session's count before them.
    std::uint64_t Received(std::size_t count);
    // A block's first byte came in at `in`: the session's first byte, or the end of the host's
    // wait since the last reply.
    void BlockStarts(Clock::time_point in);
    // A whole block came; its number (from 1: the blocks accepted so far, and one).
    std::uint64_t BlockCame();
    void BlockAccepted();
    // A reply went out at `at`.
    void Replied(Clock::time_point at);
    // The line was silent `gap` inside a block.
    void GapInBlock(std::chrono::nanoseconds gap);
    // The device held the line `held` for a block, from its first byte to its reply.
    void LineHeld(std::chrono::nanoseconds held);
    // The device's thread woke `late` from a wait for the line.
    void WokeLate(std::chrono::nanoseconds late);

private:
    mutable std::mutex m_mutex;
    TSimulatorStats m_stats;
    Clock::time_point m_lastBlockStart;
};

}  // namespace lumara::devsim
