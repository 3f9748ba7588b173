/*
 * Filters a window's drag and drop events so that a dropped file ends up as text for the file
 * field. Entering, moving and dropping all put the same question to TextFor, with the running
 * state read afresh, so a run that starts during a drag turns the drop away. Those events stop
 * here; others go on to the window.
 */
#include "DropTarget.h"

#include <optional>
#include <string>
#include <vector>

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "FileDrop.h"

namespace {

std::optional<std::string> TextFor(const QMimeData* data, bool running) {
    if (data == nullptr || !data->hasUrls()) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls()) {
        // A URL that is not a local file goes in as an empty path, so the rule still sees how many
        // items were dropped.
        paths.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : std::string());
    }
    return lumara::app::DroppedFileText(running, paths, [](const std::string& name) {
        const QFileInfo info(QString::fromStdString(name));
        return info.isFile();
    });
}

}  // namespace

TDropTarget::TDropTarget(QWidget* window, std::function<bool()> running,
                         std::function<void(const QString& text)> fill)
    : QObject(window), m_running(std::move(running)), m_fill(std::move(fill)) {
    // The window is also this object's parent and deletes it, so the creator need not.
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

bool TDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (TextFor(drag->mimeData(), m_running())) {
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (const auto text = TextFor(drop->mimeData(), m_running())) {
                m_fill(QString::fromStdString(*text));
                drop->acceptProposedAction();
            } else {
                drop->ignore();
            }
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}
