#pragma once

#include <QObject>

#include "Upload.h"

// The Qt window's events while a block is under way on the link's own thread: the thread's event
// loop runs, waiting for events, and a posted event wakes it when the block has ended.
class TQtEventPump final : public lumara::TEventPump {
public:
    TQtEventPump() = default;

    void HandleEvents() override;
    void Wake() noexcept override;

private:
    // Lives on the window's thread; the wake-up is posted to it.
    QObject m_receiver;
};
