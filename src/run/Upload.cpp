#include "Upload.h"

#include "BlockTransfer.h"

namespace lumara {

void UploadImage(TSerialLink& link, const TFirmwareImage& image, TUploadObserver& observer) {
    for (const TBlock& block : Blocks(image)) {
        TransferBlock(link, block.bytes);
        observer.ProcessMessages();
        observer.SetProgress(block.End());
    }
}

}  // namespace lumara
