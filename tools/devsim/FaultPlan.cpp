#include "FaultPlan.h"

#include <algorithm>

namespace lumara::devsim {

TFaultPlan::TAnswer TFaultPlan::AnswerTo(std::uint64_t number) {
    const auto blockNumber = static_cast<int>(number);
    if (m_script.silentFrom > 0 && blockNumber >= m_script.silentFrom) {
        return TAnswer::None;
    }
    const bool reject = m_script.alwaysReject ||
                        (m_script.rejectCount > 0 &&
                         (m_script.rejectBlock == 0 || m_script.rejectBlock == blockNumber) &&
                         m_rejectionsOfCurrent < m_script.rejectCount);
    if (!reject) {
        m_rejectionsOfCurrent = 0;
        return TAnswer::Accept;
    }
    ++m_rejectionsOfCurrent;
    return TAnswer::Reject;
}

TFaultPlan::TRead TFaultPlan::NextRead(std::uint64_t received, std::size_t inBlock,
                                       std::size_t want) {
    if (m_script.stallAtByte > 0) {
        // Not a byte beyond those before the stall leaves the sender's buffers.
        const std::uint64_t before = m_script.stallAtByte - 1 - received;
        if (before == 0) {
            return {TRead::TKind::Stall, 0};
        }
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, before));
    }
    if (m_script.pauseAtByte > 0 && !m_pausedInBlock && inBlock < m_script.pauseAtByte) {
        const std::size_t before = m_script.pauseAtByte - 1 - inBlock;
        if (before == 0) {
            m_pausedInBlock = true;
            return {TRead::TKind::Pause, 0};
        }
        want = std::min(want, before);
    }
    return {TRead::TKind::Read, want};
}

bool TFaultPlan::HangsUpAt(std::uint64_t byte) const {
    return m_hangupPending || (m_script.hangupAtByte > 0 && byte >= m_script.hangupAtByte);
}

void TFaultPlan::LineOpens() {
    m_hangupPending = false;
    m_pausedInBlock = false;
}

void TFaultPlan::BlockEnded(std::uint64_t accepted) {
    if (m_script.hangupAfter > 0 && accepted == static_cast<std::uint64_t>(m_script.hangupAfter)) {
        // Hang up when the next block starts, so the accepting reply is not lost.
        m_hangupPending = true;
    }
    m_pausedInBlock = false;
}

}  // namespace lumara::devsim
