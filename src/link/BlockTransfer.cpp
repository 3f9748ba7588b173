/*
 * Sends a block again after each rejection until the device accepts it, and turns silence or the
 * last rejection into an exception.
 */
#include "BlockTransfer.h"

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

void TransferBlock(TSerialLink& link, std::span<const std::uint8_t> block, const TLinkIdle& idle) {
    for (int rejections = 0;; ++rejections) {
        link.Purge();
        const std::optional<std::uint8_t> reply = link.SendBlock(block, idle);
        // Silence ends the transfer at once; only a rejection leads to another send.
        if (!reply) {
            throw ENoReply();
        }
        if (*reply == kAccepted) {
            return;
        }
        // The 12th rejection arrives with rejections at 11.
        if (rejections + 1 >= kMaxSends) {
            throw ECrcError(*reply);
        }
    }
}

}  // namespace lumara
