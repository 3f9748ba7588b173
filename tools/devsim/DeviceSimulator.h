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

#include "FaultPlan.h"
#include "Figures.h"
#include "FrameReader.h"
#include "LinePacer.h"
#include "ReplyScript.h"

namespace lumara::devsim {

// A detector on a pseudo-terminal: the uploader opens PortPath() as its serial port. The device
// reads blocks by their 2-byte big-endian length prefix (FrameReader.h) and answers each with one
// byte, 0x11 accepting it, as the script says (FaultPlan.h); with a baud rate at the pace of its
// line (LinePacer.h). What it did is counted in its figures (Figures.h).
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
    // Reads the line until the device is stopped, hangs up or stalls: each read as the fault plan
    // and the pacer allow, its bytes framed into blocks, each block answered.
    void ServeLine();
    void Drain();
    void SendBanner();
    void OnBlock(const TFrame& frame);
    void Reply(const std::uint8_t* bytes, std::size_t count);
    void HangUp();
    void Stall();
    // Stops reading for TReplyScript::pauseFor, or until the device is stopped.
    void Pause();

    TReplyScript m_script;
    TFaultPlan m_faults;
    TLinePacer m_pacer;
    TFigures m_figures;
    int m_master = -1;
    int m_slaveKeeper = -1;
    std::string m_slavePath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hungUp{false};
    std::atomic<bool> m_stalled{false};
    mutable std::mutex m_mutex;  // of m_accepted
    std::vector<std::uint8_t> m_accepted;
    int m_outputFd = -1;
    std::function<void(const std::string&)> m_blockLog;
};

}  // namespace lumara::devsim
