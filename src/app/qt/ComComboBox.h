#pragma once

#include <string>
#include <vector>

#include <QComboBox>

namespace lumara {
class TSerialLink;
}

// The port selector: a drop-down list (no typing) of the machine's serial ports, bound to a link.
// Picking an entry sets the link's port at once.
class TComComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TComComboBox(QWidget* parent = nullptr);

    // Fills the list once from `ports` as ChoosePorts orders and selects them, and binds it to
    // `link`, which must outlive the selector; nothing is applied to the link here.
    void Bind(lumara::TSerialLink& link, std::vector<std::string> ports);

signals:
    // Setting the picked port failed (reopening an open link); the link is closed now.
    void PortError(const QString& message);

private:
    void ApplyPort(int index);

    lumara::TSerialLink* m_link = nullptr;
};
