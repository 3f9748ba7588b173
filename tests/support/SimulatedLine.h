#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "link/serial/LineWait.h"

namespace lumara::test {

// How a simulated driver, the hardware behind it and the device behave.
struct TLineModel {
    // When the driver wakes a writer waiting for room.
    enum class TWake {
        Room,      // once it has 256 bytes of room again
        BelowLow,  // only once it holds fewer than 256 bytes (a tty's rule, on its own count)
        Never,     // never: a writer's poll sees room only when its wait runs out (a pty)
    };

    // Bytes the driver takes before it is full.
    std::size_t driverBuffer = 4096;
    TWake wake = TWake::Room;
    // Whether the driver can say how many bytes it holds (a pty cannot: it answers 0).
    bool counts = true;
    // Bytes of one transfer, where the driver holds the block as driverBuffer / transferSize
    // transfers (cdc_acm: 16 of 1 280), each write taking at most one, each counted full while
    // busy; 0: a plain buffer of bytes.
    std::size_t transferSize = 0;
    // Bytes a second that leave for the device once written (115200 8N1: 11520); 0: they reach
    // it at once (a pseudo-terminal, a CDC-ACM device on USB).
    double lineRate = 11520;
    // Bytes the hardware holds beyond the driver's count (a UART's FIFO, an adapter chip's
    // buffer): the driver lets them go at once and they pass the line at lineRate.
    std::size_t hiddenBytes = 0;
    // The device takes no more of the block once it has this many bytes (its firmware hangs).
    std::optional<std::size_t> stopsAfter;
    // Room the driver frees without waking a writer once the device has stopped (a
    // pseudo-terminal moving what it holds into the reader's buffer): a writer's poll sees it
    // only when its wait runs out.
    std::size_t quietRoom = 0;
    // The driver's count is too high by this much for `overCountFor` after each write (cdc_acm
    // counts every write in flight as 20 full packets, whatever its size).
    std::size_t overCount = 0;
    std::chrono::milliseconds overCountFor{0};
    // The code under test is held up once (its thread not run: a loaded machine, a debugger) for
    // `holdFor`, at its first look at the clock from `holdAt` after the start on; the line and the
    // device go on meanwhile.
    std::optional<std::chrono::milliseconds> holdAt;
    std::chrono::milliseconds holdFor{0};
    // The device answers this long after the block's last byte has reached it; never without.
    std::optional<std::chrono::milliseconds> replyAfter;
    std::uint8_t reply = 0x11;
    // The driver refuses every write once it has taken this many bytes of the block, with the
    // system's text `writeError` (a USB adapter pulled out mid-write, a driver's own failure).
    std::optional<std::size_t> writeFailsAfter;
    std::string writeError = "Input/output error";
};

// A driver with a line and a device behind it on a clock of its own: time passes only while the
// code under test waits, in steps of 100 us, so every figure is exact and no test sleeps.
class TSimulatedLine final : public TLineDriver {
public:
    explicit TSimulatedLine(TLineModel model);

    Clock::time_point Now() override;
    std::optional<std::size_t> WriteSome(std::span<const std::uint8_t> bytes,
                                         std::string& error) override;
    std::size_t Queued() override;
    TReady Wait(bool forWrite, Clock::time_point until) override;
    std::optional<std::uint8_t> ReadSome() override;

    // The simulation's start, and when the device had the whole block (none while it has not).
    Clock::time_point Start() const { return m_start; }
    std::optional<Clock::time_point> BlockArrived() const { return m_arrived; }
    // When the device last took a byte, or the block was first written.
    Clock::time_point LastTaken() const { return m_lastTaken; }
    // Bytes the device has.
    std::size_t Delivered() const { return m_delivered; }
    // Times the code under test asked for the driver's count, and waited.
    int QueueLooks() const { return m_queueLooks; }
    int Waits() const { return m_waits; }

private:
    void Advance(std::chrono::microseconds step);
    void Settle();  // moves what can move without time passing
    std::size_t RoomLeft() const;
    std::size_t Counted() const;  // what the driver's count says it holds
    void LeaveDriver(std::size_t bytes);

    TLineModel m_model;
    Clock::time_point m_start;
    Clock::time_point m_now;
    Clock::time_point m_lastWrite;
    Clock::time_point m_lastTaken;
    std::optional<Clock::time_point> m_arrived;
    std::size_t m_written = 0;
    std::size_t m_driverHeld = 0;
    std::deque<std::size_t> m_transfers;  // bytes still in each busy transfer, oldest first
    std::size_t m_hardwareHeld = 0;
    std::size_t m_delivered = 0;
    std::size_t m_blockSize = 0;
    std::size_t m_unannounced = 0;  // room nobody was woken for
    bool m_quietRoomGiven = false;
    double m_lineCredit = 0;  // bytes the line may still pass in the current step
    bool m_replyTaken = false;
    bool m_heldUp = false;
    int m_queueLooks = 0;
    int m_waits = 0;
};

}  // namespace lumara::test
