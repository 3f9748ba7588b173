#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FirmwareImage.h"
#include "SerialLink.h"

namespace lumara {

inline constexpr std::uint8_t kAccepted = 0x11;
// A block is sent at most this many times; the last rejection raises ECrcError.
inline constexpr int kMaxSends = 12;
inline constexpr std::string_view kNoReplyError = "нет ответа от устройства";

// The device sent nothing within the reply time-out.
class ENoReply : public Exception {
public:
    ENoReply() : Exception(std::string(kNoReplyError)) {}
};

// The device rejected one block kMaxSends times in a row; the message ends with its last reply in
// upper-case hexadecimal without a leading zero ("ошибка CRC 5", "ошибка CRC 13").
class ECrcError : public Exception {
public:
    explicit ECrcError(std::uint8_t reply);
    std::uint8_t Reply() const noexcept { return m_reply; }

private:
    std::uint8_t m_reply;
};

// What the upload reports after every accepted block.
class TUploadObserver {
public:
    virtual ~TUploadObserver() = default;
    // Lets the window handle its pending events (repaint, stay responsive).
    virtual void ProcessMessages() = 0;
    // The end of the block just accepted: the bytes of the image the device now holds.
    virtual void SetProgress(std::uint64_t position) = 0;
};

// Sends the block at `offset` until the device accepts it and returns its total length L + 2.
// Each send purges the link, writes the whole block and reads one reply byte, waiting
// ReplyTimeout of the bytes the driver still holds after the write. Throws ENoReply when no reply
// comes in time, ECrcError on the 12th rejection, and passes on the link's EComPortExt. The image
// must have passed CheckBlockChain.
std::size_t TransferBlock(TSerialLink& link, const TFirmwareImage& image, std::size_t offset);

// Sends every block of the image in order, reporting to `observer` after each accepted one.
// Returns when all are accepted; throws as TransferBlock on the first block that fails.
void UploadImage(TSerialLink& link, const TFirmwareImage& image, TUploadObserver& observer);

}  // namespace lumara
