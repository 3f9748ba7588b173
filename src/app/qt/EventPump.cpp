#include "EventPump.h"

#include <QCoreApplication>
#include <QEvent>

void TQtEventPump::HandleEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TQtEventPump::Wake() noexcept {
    try {
        // Thread-safe: the event queue takes it, and the window's thread wakes for it.
        QCoreApplication::postEvent(&m_receiver, new QEvent(QEvent::User));
    } catch (...) {
        // Without memory for the event the window wakes at its next event of its own.
    }
}
