/*
 * Turns inotify events on one folder into a Changed signal, delivered through the event loop of
 * the object's thread.
 */
#include "PortFolderWatch.h"

#include <exception>

#include <QSocketNotifier>

#include "link/ports/posix_port_watch.h"

TPortFolderWatch::TPortFolderWatch(const std::string& folder, QObject* parent) : QObject(parent) {
    try {
        m_watch = std::make_unique<lumara::TInotifyWatch>(
            std::vector<std::string>{}, std::vector<std::filesystem::path>{folder});
    } catch (const std::exception&) {
        // Without a watch there is no notifier, so the object exists but stays silent instead of
        // failing its owner's construction.
        return;
    }
    m_notifier = new QSocketNotifier(m_watch->Descriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        if (m_watch->TakeEvents()) {
            emit Changed();
        }
    });
}

TPortFolderWatch::~TPortFolderWatch() = default;
