#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QStyleOptionComboBox>

#include "PortList.h"

namespace lumara {
class TSerialLink;
}

// The port selector: a drop-down list (no typing) of the machine's serial ports, bound to a link.
// Picking an entry sets the link's port at once. The list follows the ports (TPortList): it is
// read again when it drops down and whenever Refresh is called; the drop-down shows what the
// system knows of each port's adapter, the field the port's name, shortened to its width (the mark
// of a gone port always whole, TPortEntry::FieldText), the whole of it in the field's tooltip.
class TComComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TComComboBox(QWidget* parent = nullptr);

    // Fills the list from `ports` as TPortList orders and selects them, and binds it to `link`,
    // which must outlive the selector; nothing is applied to the link here. `listPorts` reads the
    // list again (none: the list stays as given), `describe` tells a port's adapter.
    void Bind(lumara::TSerialLink& link, std::vector<std::string> ports,
              std::function<std::vector<std::string>()> listPorts = {},
              lumara::app::TPortList::TDescribe describe = {});

    // Reads the port list again and shows it; the link's port is never changed here. A list that
    // cannot be read leaves the selector as it is.
    void Refresh();

    // The port of entry `index` (the item's text is what the drop-down shows).
    QString PortAt(int index) const;

    void showPopup() override;

signals:
    // Setting the picked port failed (reopening an open link); the link is closed now.
    void PortError(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyPort(int index);
    void Show();
    // The entry of the link's port; null when none is shown.
    const lumara::app::TPortEntry* SelectedEntry() const;
    // What the field shows of `entry` in the width the style gives its text.
    QString FieldShown(const lumara::app::TPortEntry& entry,
                       const QStyleOptionComboBox& option) const;

    lumara::TSerialLink* m_link = nullptr;
    std::function<std::vector<std::string>()> m_listPorts;
    lumara::app::TPortList m_list;
};
