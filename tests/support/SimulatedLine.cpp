/*
 * Plays a serial driver, its hardware and the device on a clock that moves only in Wait and in one
 * hold-up inside Now. WriteSome puts bytes into the driver; Settle moves them on to the hardware
 * and the device, after each accepted write and each step of time. An object simulates one block:
 * its size, its arrival and the reply are each settled once.
 */
#include "SimulatedLine.h"

#include <algorithm>

namespace lumara::test {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::microseconds kStep = 100us;
// A tty wakes a writer once the driver has this much room (WAKEUP_CHARS).
constexpr std::size_t kWakeUpRoom = 256;

}  // namespace

TSimulatedLine::TSimulatedLine(TLineModel model)
    : m_model(model),
      m_start(Clock::time_point{} + 1h),
      m_now(m_start),
      m_lastWrite(m_start),
      m_lastTaken(m_start) {}

TLineDriver::Clock::time_point TSimulatedLine::Now() {
    // The hold-up passes through Advance, so the line drains meanwhile; m_heldUp keeps it to one.
    if (m_model.holdAt && !m_heldUp && m_now >= m_start + *m_model.holdAt) {
        m_heldUp = true;
        for (auto held = std::chrono::microseconds(0); held < m_model.holdFor; held += kStep) {
            Advance(kStep);
        }
    }
    return m_now;
}

std::optional<std::size_t> TSimulatedLine::WriteSome(std::span<const std::uint8_t> bytes,
                                                     std::string& error) {
    if (m_blockSize == 0) {
        // The first write of the block: its size is what the caller hands over at once.
        m_blockSize = bytes.size();
    }
    // With a limit of 100 and 80 bytes written, a write of 50 takes 20 and the next one fails; a
    // limit of 0 refuses the first write.
    if (m_model.writeFailsAfter && m_written >= *m_model.writeFailsAfter) {
        error = m_model.writeError;
        return std::nullopt;
    }
    std::size_t taken = std::min(bytes.size(), RoomLeft());
    if (m_model.writeFailsAfter) {
        taken = std::min(taken, *m_model.writeFailsAfter - m_written);
    }
    // Even a short write takes up a whole transfer: 10 bytes fill one of the slots until they have
    // left.
    if (m_model.transferSize > 0) {
        taken = std::min(taken, m_model.transferSize);
        if (taken > 0) {
            m_transfers.push_back(taken);
        }
    }
    // A write uses up the unannounced room first, so only what is left of it is held back from
    // later wake-ups.
    m_unannounced -= std::min(m_unannounced, taken);
    if (taken > 0) {
        m_driverHeld += taken;
        m_written += taken;
        m_lastWrite = m_now;
        Settle();
    }
    return taken;
}

std::size_t TSimulatedLine::RoomLeft() const {
    if (m_model.transferSize > 0) {
        const std::size_t slots = m_model.driverBuffer / m_model.transferSize;
        return m_transfers.size() < slots ? m_model.transferSize : 0;
    }
    return m_model.driverBuffer - m_driverHeld;
}

std::size_t TSimulatedLine::Counted() const {
    if (!m_model.counts) {
        return 0;
    }
    if (m_model.transferSize > 0) {
        return m_transfers.size() * m_model.transferSize;
    }
    return m_driverHeld;
}

// `bytes` must not exceed m_driverHeld, which is unsigned. The oldest transfer empties first, and
// its slot is free only at zero: with two of 1280, taking 1500 drops the first and leaves 1060 in
// the second, still counted as 1280.
void TSimulatedLine::LeaveDriver(std::size_t bytes) {
    m_driverHeld -= bytes;
    while (bytes > 0 && !m_transfers.empty()) {
        const std::size_t part = std::min(bytes, m_transfers.front());
        m_transfers.front() -= part;
        bytes -= part;
        if (m_transfers.front() == 0) {
            m_transfers.pop_front();
        }
    }
}

std::size_t TSimulatedLine::Queued() {
    ++m_queueLooks;
    const bool inFlight = m_now < m_lastWrite + m_model.overCountFor;
    return Counted() + (inFlight ? m_model.overCount : 0);
}

// Looks before it lets time pass, so a condition that already holds returns at once, even when
// `until` is past. Time moves in whole steps, so the clock may end up to one step beyond `until`.
TLineDriver::TReady TSimulatedLine::Wait(bool forWrite, Clock::time_point until) {
    ++m_waits;
    for (;;) {
        if (forWrite && RoomLeft() > 0) {
            // Room freed quietly is left out here and shows only at the timeout below. The smaller
            // of the two thresholds lets a plain buffer under 256 bytes wake its writer once it is
            // empty.
            const std::size_t announced = RoomLeft() - std::min(RoomLeft(), m_unannounced);
            const bool woken =
                m_model.wake == TLineModel::TWake::Room
                    ? announced >= std::min(kWakeUpRoom, m_model.driverBuffer)
                    : m_model.wake == TLineModel::TWake::BelowLow && Counted() < kWakeUpRoom;
            if (woken) {
                return TReady::Writable;
            }
        }
        if (!forWrite && !m_replyTaken && m_arrived && m_model.replyAfter &&
            m_now >= *m_arrived + *m_model.replyAfter) {
            return TReady::Readable;
        }
        if (m_now >= until) {
            // As poll looks once more when its time runs out: any room at all is reported.
            return forWrite && RoomLeft() > 0 ? TReady::Writable : TReady::Nothing;
        }
        Advance(kStep);
    }
}

// Gives the reply under the same condition that makes Wait report Readable, and only once.
std::optional<std::uint8_t> TSimulatedLine::ReadSome() {
    if (m_replyTaken || !m_arrived || !m_model.replyAfter ||
        m_now < *m_arrived + *m_model.replyAfter) {
        return std::nullopt;
    }
    m_replyTaken = true;
    return m_model.reply;
}

void TSimulatedLine::Advance(std::chrono::microseconds step) {
    m_now += step;
    if (m_model.lineRate > 0) {
        // At 11520 bytes a second a step of 100 us earns 1.152 bytes: one can pass and 0.152
        // carries over to the next step.
        m_lineCredit += m_model.lineRate * std::chrono::duration<double>(step).count();
    }
    Settle();
}

void TSimulatedLine::Settle() {
    const std::size_t limit = m_model.stopsAfter.value_or(SIZE_MAX);
    const bool instant = m_model.lineRate <= 0;
    // Repeats because bytes that pass the line free hardware room, which the driver can then fill.
    // Each further turn needs a byte delivered, so the loop ends.
    for (;;) {
        // The driver hands bytes on to the hardware as far as it holds them.
        const std::size_t toHardware = std::min(
            m_driverHeld, m_model.hiddenBytes - std::min(m_model.hiddenBytes, m_hardwareHeld));
        LeaveDriver(toHardware);
        m_hardwareHeld += toHardware;
        // The line passes bytes to the device, from the hardware first, else from the driver.
        const std::size_t waiting = m_hardwareHeld > 0 ? m_hardwareHeld : m_driverHeld;
        // The inner min keeps the unsigned subtraction from wrapping once the device has reached
        // its limit.
        std::size_t pass = std::min(waiting, limit - std::min(limit, m_delivered));
        if (!instant) {
            pass = std::min(pass, static_cast<std::size_t>(m_lineCredit));
        }
        if (pass == 0) {
            break;
        }
        if (!instant) {
            m_lineCredit -= static_cast<double>(pass);
        }
        if (m_hardwareHeld > 0) {
            m_hardwareHeld -= pass;
        } else {
            LeaveDriver(pass);
        }
        m_delivered += pass;
        m_lastTaken = m_now;
    }
    if (!instant && m_hardwareHeld + m_driverHeld == 0) {
        m_lineCredit = std::min(m_lineCredit, 1.0);  // an idle line saves up no time
    }
    // Waits for time to pass after the last byte taken. The freed bytes leave the driver but are
    // not delivered, so the block does not arrive through them.
    if (!m_quietRoomGiven && m_model.quietRoom > 0 && m_model.stopsAfter &&
        m_delivered >= *m_model.stopsAfter && m_now > m_lastTaken) {
        m_quietRoomGiven = true;
        const std::size_t freed = std::min(m_driverHeld, m_model.quietRoom);
        LeaveDriver(freed);
        m_unannounced += freed;
    }
    // A device that stops short of the block's size never gets here, and so never replies.
    if (!m_arrived && m_blockSize > 0 && m_delivered >= m_blockSize) {
        m_arrived = m_now;
    }
}

}  // namespace lumara::test
