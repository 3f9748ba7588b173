#include "Figures.h"

#include <algorithm>

namespace lumara::devsim {

TSimulatorStats TFigures::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
}

std::uint64_t TFigures::BytesReceived() const {
    std::lock_guard lock(m_mutex);
    return m_stats.bytesReceived;
}

std::uint64_t TFigures::Accepted() const {
    std::lock_guard lock(m_mutex);
    return m_stats.accepted;
}

std::uint64_t TFigures::Received(std::size_t count) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t before = m_stats.bytesReceived;
    m_stats.bytesReceived += static_cast<std::uint64_t>(count);
    return before;
}

void TFigures::BlockStarts(Clock::time_point in) {
    std::lock_guard lock(m_mutex);
    if (m_stats.firstByte == Clock::time_point{}) {
        m_stats.firstByte = in;
    } else if (m_stats.lastReply > m_lastBlockStart) {
        m_stats.hostWait += in - m_stats.lastReply;
    }
    m_lastBlockStart = in;
}

std::uint64_t TFigures::BlockCame() {
    std::lock_guard lock(m_mutex);
    ++m_stats.blocks;
    return m_stats.accepted + 1;
}

void TFigures::BlockAccepted() {
    std::lock_guard lock(m_mutex);
    ++m_stats.accepted;
}

void TFigures::Replied(Clock::time_point at) {
    std::lock_guard lock(m_mutex);
    m_stats.lastReply = at;
}

void TFigures::GapInBlock(std::chrono::nanoseconds gap) {
    std::lock_guard lock(m_mutex);
    m_stats.longestGapInBlock = std::max(m_stats.longestGapInBlock, gap);
}

void TFigures::LineHeld(std::chrono::nanoseconds held) {
    std::lock_guard lock(m_mutex);
    m_stats.lineWait += held;
}

void TFigures::WokeLate(std::chrono::nanoseconds late) {
    std::lock_guard lock(m_mutex);
    m_stats.longestLate = std::max(m_stats.longestLate, late);
}

}  // namespace lumara::devsim
