#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Exception.h"

namespace lumara {

// Error of the serial port component; the message names the port and says what went wrong.
class EComPort : public Exception {
public:
    using Exception::Exception;
};

class EComPortExt : public EComPort {
public:
    EComPortExt(std::string message, int code = 0) : EComPort(std::move(message)), m_code(code) {}
    // The system error code behind the failure, 0 when there is none.
    int Code() const noexcept { return m_code; }

private:
    int m_code;
};

// Fixed line settings of the link to the detector: 115200 baud, 8 data bits, no parity, 1 stop
// bit, no flow control of any kind, NUL bytes kept, 1024-byte driver buffers.
inline constexpr unsigned kBaudRate = 115200;
inline constexpr std::size_t kDriverBufferSize = 1024;
// Read and write time-outs: 100 ms per byte plus 1000 ms in all, no interval limit.
inline constexpr std::chrono::milliseconds kTimeoutPerByte{100};
inline constexpr std::chrono::milliseconds kTimeoutConstant{1000};

inline constexpr std::chrono::milliseconds TotalTimeout(std::size_t bytes) {
    return kTimeoutPerByte * static_cast<std::int64_t>(bytes) + kTimeoutConstant;
}

// Time `bytes` take on the line at 115200 8N1 (10 bits a byte, 86.8 us), rounded up to whole
// microseconds.
inline constexpr std::chrono::microseconds LineTime(std::uint64_t bytes) {
    constexpr std::uint64_t kBitsPerByte = 10;
    return std::chrono::microseconds(
        static_cast<std::int64_t>((bytes * kBitsPerByte * 1'000'000 + kBaudRate - 1) / kBaudRate));
}

// Bytes a UART or a USB adapter may still hold after its driver has passed them on, which no
// driver counts: the transmit FIFO (16 in a 16550A, 128 in a 16C950) or the adapter chip's buffer
// (256 in an FT232R or a PL2303).
inline constexpr std::size_t kTransmitFifoBytes = 256;

// How long the reply to a block may take once its write has returned while the driver still held
// `queued` of its bytes: TotalTimeout(1) for the device, plus the line time of those bytes and of
// a full transmit FIFO, rounded up to whole milliseconds.
inline constexpr std::chrono::milliseconds ReplyTimeout(std::size_t queued) {
    return std::chrono::ceil<std::chrono::milliseconds>(TotalTimeout(1) +
                                                        LineTime(queued + kTransmitFifoBytes));
}

// One serial port to the device. The port name is kept while the link is closed and used by the
// next Open. Every call blocks the calling thread for at most the time its comment gives.
class TSerialLink {
public:
    virtual ~TSerialLink() = default;

    // Port name as the operator picked it (published property Port).
    virtual std::string Port() const = 0;
    // Sets the port name. On a closed link it is only stored; on an open one the link is closed
    // and opened again on the new port with the same settings (DTR and RTS low again); when that
    // reopening fails the link stays closed and EComPortExt is thrown.
    virtual void SetPort(const std::string& port) = 0;
    // Open or not (published property Connected).
    virtual bool Connected() const = 0;

    // Every later open is synchronous: a write or read returns only when it has finished or
    // timed out. Takes effect only while the link is closed.
    virtual void SetSynchronous() = 0;
    // Opens the port with the fixed settings, DTR and RTS low; does nothing when already open.
    // Throws EComPortExt and leaves the link closed when the port cannot be opened or set up.
    virtual void Open() = 0;
    // Raises DTR, then RTS. Throws EComPortExt (the link stays open) when the port refuses.
    virtual void RaiseDtrRts() = 0;
    // Discards whatever waits in the receive buffer and whatever has not yet gone out.
    virtual void Purge() = 0;
    // Writes the bytes in order, bounded by the write time-out (TotalTimeout(bytes.size())).
    // Returns the count written: all of them, fewer at the time-out or on a failure, 0 on a closed
    // link. Never throws.
    virtual std::size_t Write(std::span<const std::uint8_t> bytes) = 0;
    // How many of the bytes written the driver still holds, not yet passed to the UART or the
    // adapter. Asks the driver and returns at once, never waiting for the bytes to go out; 0 on a
    // closed link or where the driver cannot tell. Never throws.
    virtual std::size_t QueuedBytes() = 0;
    // Reads one byte, waiting at most `timeout` (after a block: ReplyTimeout(QueuedBytes()), the
    // 1100 ms of TotalTimeout(1) counted from the moment the block is on the line). Sets `byte` to
    // 0xFF first. Returns 1 with the byte, or 0 when nothing arrived in time. Throws EComPortExt
    // at once when the read fails (link closed, device gone); it never waits beyond the time-out.
    virtual std::size_t ReadByte(std::uint8_t& byte, std::chrono::milliseconds timeout) = 0;
    // Closes the port; nothing is purged and no line changed first. Never throws.
    virtual void Close() noexcept = 0;
};

}  // namespace lumara
