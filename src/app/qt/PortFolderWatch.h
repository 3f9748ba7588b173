#pragma once

#include <memory>
#include <string>

#include <QObject>

class QSocketNotifier;

namespace lumara {
class TInotifyWatch;
}

// Tells the window when ports may have come or gone: the link library's inotify watch (the one
// the station waits on) over the folder the port list reads, in the window's event loop.
class TPortFolderWatch : public QObject {
    Q_OBJECT

public:
    // Watches `folder` (/dev). Where the system refuses the watch there is none, and the list is
    // read again only when it drops down.
    explicit TPortFolderWatch(const std::string& folder, QObject* parent = nullptr);
    ~TPortFolderWatch() override;

    bool Watching() const { return m_watch != nullptr; }

signals:
    // Something in the folder changed: the port list is to be read again.
    void Changed();

private:
    std::unique_ptr<lumara::TInotifyWatch> m_watch;
    QSocketNotifier* m_notifier = nullptr;
};
