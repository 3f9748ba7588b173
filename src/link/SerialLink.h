#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
// bit, no flow control of any kind, NUL bytes kept, 1024-byte driver buffers. Its time-outs are
// those of BlockTiming.h.
inline constexpr unsigned kBaudRate = 115200;
inline constexpr std::size_t kDriverBufferSize = 1024;

// How a block put on the line with SendBlock ended.
struct TBlockReply {
    enum class TEnd {
        Answered,  // the device sent `byte`
        Silent,    // the block went out whole and no reply came in time
        Stopped,   // the device stopped taking the block
        TooSlow,   // the device took the block far slower than the line (SlowLimit)
    };

    TEnd end = TEnd::Silent;
    std::uint8_t byte = 0;
    // TooSlow: the bytes of the block that had left the driver when it was given up, and after
    // how long.
    std::size_t taken = 0;
    std::chrono::milliseconds spent{0};
    // The system's text for a write that failed on the way, when one did; the device may have
    // answered all the same.
    std::string writeError;

    static TBlockReply Answer(std::uint8_t byte) {
        TBlockReply reply;
        reply.end = TEnd::Answered;
        reply.byte = byte;
        return reply;
    }
    // The reply, or nothing when none came.
    std::optional<std::uint8_t> Byte() const {
        return end == TEnd::Answered ? std::optional<std::uint8_t>(byte) : std::nullopt;
    }
};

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
    // What the operator is to know of the port's lines once RaiseDtrRts has returned, as lines of
    // the run's log, each given once: lines the port cannot carry (a raw TCP connection) or that a
    // device server did not confirm. None for a serial port of this machine.
    virtual std::vector<std::string> TakeNotes() { return {}; }
    // Discards whatever waits in the receive buffer and whatever has not yet gone out.
    virtual void Purge() = 0;
    // Puts one block on the line, its bytes in order, and waits for the device's one-byte reply,
    // each platform bounding every wait by the rules of BlockTiming.h: the block going out, the
    // driver draining it, the device answering. Returns how it ended (see SendAndAwaitReply):
    // with the reply, or with none when none came in time, the device stopped taking the block
    // or took it far too slowly; a write that failed on the way is named there. Throws EComPortExt
    // at once when the link is closed or the port fails (device gone). Blocks the calling thread
    // for the whole block; it may be any thread, one at a time.
    virtual TBlockReply SendBlock(std::span<const std::uint8_t> block) = 0;
    // Closes the port, no line changed first. Bytes that the driver still holds (the device did
    // not take them: after a run that ended well there are none) are dropped, and the system's
    // wait for them is cut short: closing takes a fraction of a second at most. Never throws.
    virtual void Close() noexcept = 0;
};

}  // namespace lumara
