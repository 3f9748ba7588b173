#pragma once

#include <cstdint>

#include "FirmwareImage.h"
#include "link/SerialLink.h"

namespace lumara {

// How a window keeps answering while a block is under way on a thread of its own.
class TEventPump {
public:
    virtual ~TEventPump() = default;
    // Handles the window's events, waiting for the next ones, and returns once Wake has been
    // called since the last return; it may also return sooner. A modal loop that an event starts
    // (a menu, a moved window) runs to its end inside it.
    virtual void HandleEvents() = 0;
    // Makes the HandleEvents under way, or else the next one, return. Called from any thread.
    virtual void Wake() noexcept = 0;
};

// What the upload reports after every accepted block.
class TUploadObserver {
public:
    virtual ~TUploadObserver() = default;
    // Lets the window handle its pending events (repaint, stay responsive) after each accepted
    // block: the only point where it may hold the next block back.
    virtual void ProcessMessages() = 0;
    // The end of the block just accepted: the bytes of the image the device now holds.
    virtual void SetProgress(std::uint64_t position) = 0;
    // The window's events while a block is under way: its bytes and its reply then go on a thread
    // of their own, so that nothing the window does (a menu held open, the window dragged) holds
    // up the line. None, the default: each block goes on the calling thread, which waits for it.
    virtual TEventPump* BlockPump() { return nullptr; }
};

// Sends every block of the image in chain order with TransferBlock, reporting to `observer` after
// each accepted one. Returns when all are accepted; throws as TransferBlock on the first block
// that fails (on the calling thread, wherever the block went), and EImageStructure on reaching a
// block that does not lie inside the image (none does once CheckBlockChain has passed).
void UploadImage(TSerialLink& link, const TFirmwareImage& image, TUploadObserver& observer);

}  // namespace lumara
