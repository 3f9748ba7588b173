#pragma once

#include <functional>
#include <memory>

#include <QObject>

#include "PortFollow.h"

// The port list following the ports in the Qt window (app::TPortFollow): the watch's descriptor
// becomes a socket notifier and its interval a timer of the window's event loop; `changed` reads
// the list again (once already as the watch is made, before any signal could be connected).
class TPortFollower : public QObject {
    Q_OBJECT

public:
    // Follows with the watch that `watch` makes (none, or one the system refuses: no following,
    // the list read again only as it drops down).
    TPortFollower(const std::function<std::unique_ptr<lumara::TPortWatch>()>& watch,
                  std::function<void()> changed, QObject* parent = nullptr);

    bool Following() const { return m_follow.Following(); }

private:
    lumara::app::TPortFollow m_follow;
};
