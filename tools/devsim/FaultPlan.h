#pragma once

#include <cstddef>
#include <cstdint>

#include "ReplyScript.h"

namespace lumara::devsim {

// The faults the script asks of the device, and when each is due: how a block is answered
// (rejected, never answered), where the device stops reading for good or pauses in a block, and
// where it hangs up. It decides only; the simulator does what it says.
class TFaultPlan {
public:
    explicit TFaultPlan(const TReplyScript& script) : m_script(script) {}

    enum class TAnswer { Accept, Reject, None };
    // How the block numbered `number` (from 1: the blocks accepted so far, and one) is answered.
    // A block rejected is counted against the script's rejections of it.
    TAnswer AnswerTo(std::uint64_t number);

    // The next read off the line: how many bytes it may take at most, or that the device is to
    // stall (read nothing more for good) or to pause in the block first.
    struct TRead {
        enum class TKind { Read, Stall, Pause } kind = TKind::Read;
        std::size_t most = 0;
    };
    // With `received` bytes of the session in, `inBlock` of them the block's so far, and `want`
    // bytes the read would take. A pause it asks for is the block's one pause: the next call
    // reads on.
    TRead NextRead(std::uint64_t received, std::size_t inBlock, std::size_t want);

    // Whether the device hangs up before it takes the session's byte numbered `byte` (from 1).
    bool HangsUpAt(std::uint64_t byte) const;

    // A new line's service begins: nothing is pending from an earlier one.
    void LineOpens();
    // A block was taken whole and answered; `accepted` blocks have been accepted so far.
    void BlockEnded(std::uint64_t accepted);
    // The block in hand was dropped (the sender gave up on it).
    void BlockDropped() { m_pausedInBlock = false; }

private:
    TReplyScript m_script;
    int m_rejectionsOfCurrent = 0;
    bool m_hangupPending = false;
    bool m_pausedInBlock = false;  // the block's pause of TReplyScript::pauseAtByte is over
};

}  // namespace lumara::devsim
