/*
 * Carries an image to the device block by block, moving the reported position only after
 * TransferBlock has returned for that block.
 */
#include "Upload.h"

#include "BlockTransfer.h"

namespace lumara {

void UploadImage(TSerialLink& link, const TFirmwareImage& image, TUploadObserver& observer) {
    const TLinkIdle idle = [&observer] { observer.ProcessMessages(); };
    for (const TBlock& block : Blocks(image)) {
        TransferBlock(link, block.bytes, idle);
        observer.ProcessMessages();
        observer.SetProgress(block.End());
    }
}

}  // namespace lumara
