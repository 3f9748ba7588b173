#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumara::devsim {

// How the simulated device answers. Blocks are counted from 1 over the simulator's whole life.
struct TReplyScript {
    // Each affected block is rejected this many times (with rejectByte) before it is accepted.
    int rejectCount = 0;
    std::uint8_t rejectByte = 0x05;
    // Only this block is rejected; 0 = every block.
    int rejectBlock = 0;
    // Every block is rejected, forever.
    bool alwaysReject = false;
    // From this block on the device takes the bytes but never answers; 0 = never.
    int silentFrom = 0;
    // After accepting this block the device hangs up (closes its side of the line); 0 = never.
    int hangupAfter = 0;
    // Hangs up after this many bytes of the line have arrived (in the middle of a block); 0 =
    // never.
    std::uint64_t hangupAtByte = 0;
    // Stops reading when this byte of the session would arrive, keeping the line open: the bytes
    // after it stay with the sender, whose buffers fill (a device whose firmware hung); 0 = never.
    std::uint64_t stallAtByte = 0;
    // In every block, stops reading for pauseFor when this byte of the block (its length field's
    // first byte is byte 1) would arrive, the line kept open, and then reads on: a device that
    // takes a block in bursts (a CDC-ACM device holding off the host, a bridge's full buffer);
    // 0 = never.
    std::size_t pauseAtByte = 0;
    std::chrono::milliseconds pauseFor{0};
    // Sent right after every accepting reply, to be purged by the uploader.
    std::vector<std::uint8_t> staleBytes;
    // Sent once when the device starts, before any uploader opens the line (a boot banner or line
    // noise waiting in the uploader's receive buffer).
    std::vector<std::uint8_t> banner;
    // The device at the end of a line at this baud rate (8N1: 10 bits a byte): it takes bytes
    // off its end no faster than the line carries them, so the sender's write blocks and its
    // driver's buffers fill and drain as on a real line; each reply goes out the reply byte's line
    // time after the block's last byte, and never before the line time of the block and its
    // reply from the block's first byte on. 0 = bytes as fast as they come, answers at once.
    unsigned baud = 0;
};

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

// A detector on a pseudo-terminal: the uploader opens PortPath() as its serial port. The device
// reads blocks by their 2-byte big-endian length prefix and answers each with one byte, 0x11
// accepting it, as the script says. A partial block followed by 250 ms of silence is dropped, so
// an uploader that died mid-block does not put the device out of step for the next one.
class TDeviceSimulator {
public:
    explicit TDeviceSimulator(TReplyScript script = {});
    // The device on an existing tty instead of a new pseudo-terminal: the device's end of a line
    // such as a USB gadget's serial port (/dev/ttyGS0), whose other end the uploader opens.
    // Throws std::system_error when it cannot be opened or is not a tty.
    TDeviceSimulator(TReplyScript script, const std::string& ttyPath);
    ~TDeviceSimulator();
    TDeviceSimulator(const TDeviceSimulator&) = delete;
    TDeviceSimulator& operator=(const TDeviceSimulator&) = delete;

    // Path of the pseudo-terminal's slave side, e.g. /dev/pts/7, or of the tty it serves.
    const std::string& PortPath() const { return m_slavePath; }

    // Serves the line on a thread of its own until Stop(), a hang-up or the destructor.
    void Start();
    // Serves the line on the calling thread until Stop() (from another thread or a signal
    // handler via RequestStop) or a hang-up.
    void Run();
    void Stop();
    // Async-signal-safe request to end Run().
    void RequestStop() noexcept { m_stop.store(true); }
    bool HungUp() const noexcept { return m_hungUp.load(); }
    // The device stopped reading (TReplyScript::stallAtByte).
    bool Stalled() const noexcept { return m_stalled.load(); }

    // The whole blocks the device accepted, length fields included, in the order accepted.
    std::vector<std::uint8_t> Accepted() const;
    TSimulatorStats Stats() const;

    // Also appends every accepted block to this file, before its accepting reply is sent.
    void SetOutputFile(const std::string& path);
    // Called with a line for every block received and the answer given, on the serving thread.
    void SetBlockLog(std::function<void(const std::string&)> log) { m_blockLog = std::move(log); }

private:
    void Serve();
    void ServeLine();
    void Drain();
    void SendBanner();
    void OnBlock(const std::vector<std::uint8_t>& block);
    void Reply(const std::uint8_t* bytes, std::size_t count);
    void HangUp();
    void Stall();
    // Stops reading for TReplyScript::pauseFor, or until the device is stopped.
    void Pause();
    // With a baud rate: how many of `want` bytes the line has carried by now, waiting until it
    // has carried some; 0 when the device is to stop.
    std::size_t LineAllows(std::size_t want);
    // A byte's line time at the baud rate (10 bits), 0 without one.
    std::chrono::nanoseconds ByteTime() const;

    TReplyScript m_script;
    int m_master = -1;
    int m_slaveKeeper = -1;
    std::string m_slavePath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hungUp{false};
    std::atomic<bool> m_stalled{false};
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_accepted;
    TSimulatorStats m_stats;
    int m_rejectionsOfCurrent = 0;
    std::chrono::steady_clock::time_point m_blockStart;  // arrival of the block's first byte
    std::chrono::steady_clock::time_point m_lastBlockStart;
    // With a baud rate: when the line had carried every byte taken so far (it saves up no time
    // while idle).
    std::chrono::steady_clock::time_point m_lineClock;
    int m_outputFd = -1;
    std::function<void(const std::string&)> m_blockLog;
};

}  // namespace lumara::devsim
