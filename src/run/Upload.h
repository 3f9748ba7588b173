#pragma once

#include <cstdint>

#include "FirmwareImage.h"
#include "SerialLink.h"

namespace lumara {

// What the upload reports after every accepted block.
class TUploadObserver {
public:
    virtual ~TUploadObserver() = default;
    // Lets the window handle its pending events (repaint, stay responsive): after each accepted
    // block, and every kIdleInterval while a block and its reply are under way.
    virtual void ProcessMessages() = 0;
    // The end of the block just accepted: the bytes of the image the device now holds.
    virtual void SetProgress(std::uint64_t position) = 0;
};

// Sends every block of the image in chain order with TransferBlock, reporting to `observer` after
// each accepted one. Returns when all are accepted; throws as TransferBlock on the first block
// that fails, and EImageStructure on reaching a block that does not lie inside the image (none
// does once CheckBlockChain has passed).
void UploadImage(TSerialLink& link, const TFirmwareImage& image, TUploadObserver& observer);

}  // namespace lumara
