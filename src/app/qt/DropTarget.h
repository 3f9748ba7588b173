#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QWidget;

// Takes a firmware file dropped anywhere on `window` into the file field: DroppedFileText
// decides, with `running` telling whether a run is under way (then nothing is taken, and the
// pointer shows that the window refuses the drop).
class TDropTarget : public QObject {
    Q_OBJECT

public:
    TDropTarget(QWidget* window, std::function<bool()> running,
                std::function<void(const QString& text)> fill);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> m_running;
    std::function<void(const QString&)> m_fill;
};
