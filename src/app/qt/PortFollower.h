#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "PortFollow.h"

// The port list following the ports in the Qt window (app::TPortFollow): the watch's descriptor
// becomes a socket notifier and its interval a timer of the window's event loop, and the list to
// be read again a signal.
class TPortFollower : public QObject {
    Q_OBJECT

public:
    // Follows with the watch that `watch` makes (none, or one the system refuses: no following,
    // the list read again only as it drops down).
    explicit TPortFollower(const std::function<std::unique_ptr<lumara::TPortWatch>()>& watch,
                           QObject* parent = nullptr);

    bool Following() const { return m_follow.Following(); }

signals:
    // A port may have come or gone: the port list is to be read again.
    void Changed();

private:
    lumara::app::TPortFollow m_follow;
};
