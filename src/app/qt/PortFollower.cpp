/*
 * Passes a port watch's wakeups to Qt's event loop: its descriptor and its interval both end in
 * m_follow.Woken().
 */
#include "PortFollower.h"

#include <QSocketNotifier>
#include <QTimer>

#include <utility>

TPortFollower::TPortFollower(const std::function<std::unique_ptr<lumara::TPortWatch>()>& watch,
                             std::function<void()> changed, QObject* parent)
    : QObject(parent), m_follow(watch, std::move(changed)) {
    const lumara::TPortWatchWakeups wakeups = m_follow.Wakeups();
    // Zero is a valid descriptor, so only a negative one means no notifier; both objects belong to
    // this one.
    if (wakeups.descriptor >= 0) {
        auto* notifier = new QSocketNotifier(wakeups.descriptor, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { m_follow.Woken(); });
    }
    if (wakeups.interval.count() > 0) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { m_follow.Woken(); });
        timer->start(wakeups.interval);
    }
}
