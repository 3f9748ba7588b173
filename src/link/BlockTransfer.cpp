#include "link/BlockTransfer.h"

namespace lumara {

ECrcError::ECrcError(std::uint8_t reply)
    : Exception([reply] {
          static constexpr char kDigits[] = "0123456789ABCDEF";
          std::string message = "ошибка CRC ";
          if (reply >= 0x10) {
              message += kDigits[reply >> 4];
          }
          message += kDigits[reply & 0x0F];
          return message;
      }()),
      m_reply(reply) {}

ENoReply::ENoReply(const std::string& writeError)
    : Exception(std::string(kNoReplyError) +
                (writeError.empty() ? "" : " (ошибка записи в порт: " + writeError + ")")) {}

ESlowDevice::ESlowDevice(std::size_t taken, std::size_t blockSize, std::chrono::milliseconds spent)
    : Exception("устройство принимает блок слишком медленно: за " +
                std::to_string((spent.count() + 500) / 1000) + " с принято " +
                std::to_string(taken) + " из " + std::to_string(blockSize) + " байт") {}

void TransferBlock(TSerialLink& link, std::span<const std::uint8_t> block) {
    for (int rejections = 0;; ++rejections) {
        link.Purge();
        const TBlockReply sent = link.SendBlock(block);
        if (sent.end == TBlockReply::TEnd::TooSlow) {
            throw ESlowDevice(sent.taken, block.size(), sent.spent);
        }
        const std::optional<std::uint8_t> reply = sent.Byte();
        if (!reply) {
            throw ENoReply(sent.writeError);
        }
        if (*reply == kAccepted) {
            return;
        }
        if (rejections + 1 >= kMaxSends) {
            throw ECrcError(*reply);
        }
    }
}

}  // namespace lumara
