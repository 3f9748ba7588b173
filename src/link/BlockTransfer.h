#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/SerialLink.h"

namespace lumara {

inline constexpr std::uint8_t kAccepted = 0x11;
// A block is sent at most this many times; the last rejection raises ECrcError.
inline constexpr int kMaxSends = 12;
inline constexpr std::string_view kNoReplyError = "нет ответа от устройства";

// The device sent nothing within the reply time-out, or stopped taking the block. A write that
// failed on the way is named after the message: "нет ответа от устройства (ошибка записи в порт:
// <the system's text>)".
class ENoReply : public Exception {
public:
    explicit ENoReply(const std::string& writeError = {});
};

// The device kept taking the block but far slower than the line (SlowLimit): "устройство
// принимает блок слишком медленно: за 57 с принято 6000 из 65537 байт".
class ESlowDevice : public Exception {
public:
    ESlowDevice(std::size_t taken, std::size_t blockSize, std::chrono::milliseconds spent);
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

// Sends one block, its length field and payload as the image holds them, until the device
// accepts it. Each send purges the link and puts the whole block on the line with its reply
// awaited (TSerialLink::SendBlock). Throws ENoReply when no reply comes in time or the device
// stops taking the block, ESlowDevice when it takes it far too slowly, ECrcError on the 12th
// rejection, and passes on the link's EComPortExt.
void TransferBlock(TSerialLink& link, std::span<const std::uint8_t> block);

}  // namespace lumara
