#pragma once

// How long a block and its reply may take on the line: the one place that says so. The block
// transfer and every platform's link take their waits from here.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "link/SerialLink.h"

namespace lumara {

// The port's own time-outs: 100 ms per byte plus 1000 ms in all, no interval limit (so 1100 ms
// for the one-byte reply read).
inline constexpr std::chrono::milliseconds kTimeoutPerByte{100};
inline constexpr std::chrono::milliseconds kTimeoutConstant{1000};

inline constexpr std::chrono::milliseconds TotalTimeout(std::size_t bytes) {
    return kTimeoutPerByte * static_cast<std::int64_t>(bytes) + kTimeoutConstant;
}

// How long the device may take to answer once the block's last byte has reached it.
inline constexpr std::chrono::milliseconds kReplyTimeout = TotalTimeout(1);

// A block that the driver takes no more of for this long, or whose bytes stop leaving the driver
// for this long, beyond what the path past the driver can take unseen (StallLimit), will not be
// answered: the device has stopped reading. It ends as a missing reply.
inline constexpr std::chrono::milliseconds kStallLimit{1100};

// While the driver is full, or still holds bytes of the block, it is asked again this often what
// it took and what it still holds: the far end's progress is read from that, whether or not the
// driver wakes a writer for it (a pseudo-terminal never does; a tty wakes one only below 256 bytes
// held, which cdc_acm reaches only once every transfer has gone).
inline constexpr std::chrono::milliseconds kQueueLookInterval{20};

// Time `bytes` take on the line at 115200 8N1 (10 bits a byte, 86.8 us), rounded up to whole
// microseconds.
inline constexpr std::chrono::microseconds LineTime(std::uint64_t bytes) {
    constexpr std::uint64_t kBitsPerByte = 10;
    return std::chrono::microseconds(
        static_cast<std::int64_t>((bytes * kBitsPerByte * 1'000'000 + kBaudRate - 1) / kBaudRate));
}

// What lies between the driver and the line, as far as the wait for a reply cares.
enum class TLineKind {
    Virtual,    // a pseudo-terminal: whatever reads its other end (a simulator, a network bridge)
    Uart,       // an on-board or PCI UART: its transmit FIFO
    UsbSerial,  // a USB-serial adapter (FTDI, CP210x, PL2303, ...): the chip's own buffer
    UsbCdc,     // a CDC-ACM device: a bridge to a UART (16U2, MCP2221, ...) or the device itself
    Unknown,    // the system does not say: allowed for as a USB-serial adapter
    Network,    // a device server across the network (rfc2217://, tcp://): its socket buffers
};

// Bytes that may still be on their way to the device once the driver counts none, at most: the
// UART's transmit FIFO (16 in a 16550A, 128 in a 16C950), a USB-serial chip's buffer (256 in an
// FT232R, 640 in a CP2102, 4 KiB in an FT2232H channel). Where the far end is another system's
// buffers, allowed for as 16 KiB read at line speed: what a pseudo-terminal holds unread and counts
// as none (8 KiB of buffers on the writer's side and the reader's 4 KiB line buffer, 13 824 bytes
// in all measured on Linux 6), and what a CDC-ACM device takes off USB ahead of its line (a bridge
// to a UART; a USB gadget's serial port queues 16 transfers and its tty's buffers). Across a
// network the count is of bytes the server has not yet acknowledged, and what it has acknowledged
// may all still wait in its receive window and its own buffers (64 KiB and more for ser2net on
// Linux): a whole block, allowed for as 64 KiB read at line speed.
inline constexpr std::size_t UnseenBytes(TLineKind kind) {
    switch (kind) {
        case TLineKind::Network:
            return 65536;
        case TLineKind::Uart:
            return 256;
        case TLineKind::Virtual:
        case TLineKind::UsbCdc:
            return 16384;
        case TLineKind::UsbSerial:
        case TLineKind::Unknown:
            break;
    }
    return 4096;
}

// How long the driver's view of a block may stand still while the far end still takes its bytes:
// kStallLimit, and the line time of what the path past the driver takes without the driver
// showing it. Such a path hands bytes on in bursts (a CDC-ACM port counts whole USB transfers of
// up to 10 KiB, a pseudo-terminal's reader drains it in chunks), so a device that still reads is
// seen to move at least this often; one that has stopped is given up this long after its last
// sign: 1.1 s behind a UART, 1.46 s behind a USB-serial chip, 2.52 s behind a CDC-ACM device or a
// pseudo-terminal, 6.79 s behind a device server.
inline constexpr std::chrono::microseconds StallLimit(TLineKind kind) {
    return kStallLimit + LineTime(UnseenBytes(kind));
}

// A device that keeps taking a block, but so slowly that it has not had the whole of it after
// kSlowFactor times its line time (and at least kSlowFloor) from its first byte, is given up: a
// run, a Ctrl+C or a window's close is never held for longer than that by one block (57 s for the
// largest). It ends as its own error, naming how far the device got.
inline constexpr int kSlowFactor = 10;
inline constexpr std::chrono::milliseconds kSlowFloor{10000};
inline constexpr std::chrono::microseconds SlowLimit(std::size_t blockSize) {
    const std::chrono::microseconds limit = LineTime(blockSize) * kSlowFactor;
    return limit > kSlowFloor ? limit : std::chrono::microseconds(kSlowFloor);
}

// Where the system bounds a write only as a whole (Windows), a block goes to the driver in pieces
// of kWritePiece bytes (22 ms of line time), each write bounded by kPieceWriteTimeout, so that the
// driver's progress is seen between two of them.
inline constexpr std::size_t kWritePiece = 256;
inline constexpr std::chrono::milliseconds kPieceWriteTimeout{35};
static_assert(LineTime(kWritePiece) < kPieceWriteTimeout);

}  // namespace lumara
