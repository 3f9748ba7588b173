#include "FrameReader.h"

#include <utility>

namespace lumara::devsim {

bool TFrameReader::DropIfAbandoned(Clock::time_point now) {
    if (m_block.empty() || now - m_lastHeard <= kResyncSilence) {
        return false;
    }
    m_block.clear();  // the sender gave up mid-block
    m_need = 2;
    return true;
}

std::optional<TFrame> TFrameReader::Take(std::uint8_t byte, Clock::time_point in) {
    if (m_block.empty()) {
        m_start = in;
    }
    m_block.push_back(byte);
    if (m_block.size() == 2) {
        m_need = (std::size_t{m_block[0]} << 8 | m_block[1]) + 2;
    }
    if (m_block.size() < m_need) {
        return std::nullopt;
    }
    TFrame frame{std::exchange(m_block, {}), m_start};
    m_need = 2;
    return frame;
}

}  // namespace lumara::devsim
