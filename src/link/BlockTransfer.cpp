#include "BlockTransfer.h"

#include <span>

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

std::size_t TransferBlock(TSerialLink& link, const TFirmwareImage& image, std::size_t offset) {
    const std::size_t total = BlockLength(image, offset);
    const std::span<const std::uint8_t> block(image.Data() + offset, total);
    for (int rejections = 0;; ++rejections) {
        link.Purge();
        link.Write(block);
        // No waiting for the block to leave: the reply's time-out grows by the line time of what
        // the driver still holds, and the reply is read as soon as it comes.
        const std::chrono::milliseconds timeout = ReplyTimeout(link.QueuedBytes());
        std::uint8_t reply = 0xFF;
        if (link.ReadByte(reply, timeout) == 0) {
            throw ENoReply();
        }
        if (reply == kAccepted) {
            return total;
        }
        if (rejections + 1 >= kMaxSends) {
            throw ECrcError(reply);
        }
    }
}

void UploadImage(TSerialLink& link, const TFirmwareImage& image, TUploadObserver& observer) {
    std::size_t offset = 0;
    while (offset < image.Size()) {
        const std::size_t total = TransferBlock(link, image, offset);
        observer.ProcessMessages();
        offset += total;
        observer.SetProgress(offset);
    }
}

}  // namespace lumara
