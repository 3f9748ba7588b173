#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

}  // namespace lumara::devsim
