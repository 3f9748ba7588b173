/*
 * Sends the image's blocks in order through one TBlockThread; window events and progress follow a
 * block only once its TransferBlock has returned without throwing.
 */
#include "Upload.h"

#include "BlockThread.h"
#include "link/BlockTransfer.h"

namespace lumara {

void UploadImage(TSerialLink& link, const TFirmwareImage& image, TUploadObserver& observer) {
    TBlockThread line(observer.BlockPump());
    for (const TBlock& block : Blocks(image)) {
        const std::span<const std::uint8_t> bytes = block.bytes;
        line.Run([&link, bytes] { TransferBlock(link, bytes); });
        observer.ProcessMessages();
        observer.SetProgress(block.End());
    }
}

}  // namespace lumara
