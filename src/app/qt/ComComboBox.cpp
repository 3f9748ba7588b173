/*
 * Keeps a drop-down of serial ports in step with a TPortList and passes the user's pick to the
 * bound link. Bind fills the list; Refresh has it read again and Show rebuilds the items, so item
 * indexes and the list's entries match until the next rebuild. A pick arrives through the
 * activated signal in ApplyPort, which sets the link's port and then refreshes. Until Bind is
 * called there is no link, and Refresh and ApplyPort do nothing.
 */
#include "ComComboBox.h"

#include <exception>

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "Exception.h"
#include "SerialLink.h"

namespace {

// addItem in Show stores its user data under this role, so the two must stay the same.
constexpr int kPortRole = Qt::UserRole;

}  // namespace

TComComboBox::TComComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // activated fires on a user's choice, not on setCurrentIndex, so rebuilding the list does not
    // set the port.
    connect(this, &QComboBox::activated, this, &TComComboBox::ApplyPort);
}

void TComComboBox::Bind(lumara::TSerialLink& link, std::vector<std::string> ports,
                        std::function<std::vector<std::string>()> listPorts,
                        lumara::app::TPortList::TDescribe describe) {
    m_link = &link;
    m_listPorts = std::move(listPorts);
    m_list = lumara::app::TPortList(std::move(describe));
    m_list.Update(std::move(ports), link.Port());
    Show();
}

void TComComboBox::Refresh() {
    if (m_link != nullptr && m_list.ReadAgain(m_listPorts, m_link->Port())) {
        Show();
    }
}

void TComComboBox::Show() {
    // clear and setCurrentIndex would otherwise send index changes for a list that is merely being
    // redrawn.
    const QSignalBlocker quiet(this);
    clear();
    for (const lumara::app::TPortEntry& entry : m_list.Entries()) {
        addItem(QString::fromStdString(entry.ListText()), QString::fromStdString(entry.name));
        if (!entry.present) {
            setItemData(count() - 1, palette().color(QPalette::Disabled, QPalette::Text),
                        Qt::ForegroundRole);
        }
    }
    setCurrentIndex(m_list.Selected());
    update();
}

QString TComComboBox::PortAt(int index) const {
    return itemData(index, kPortRole).toString();
}

void TComComboBox::showPopup() {
    Refresh();
    // The drop-down is as wide as its longest description, never narrower than the field.
    view()->setMinimumWidth(std::max(width(), view()->sizeHintForColumn(0) + 8));
    QComboBox::showPopup();
}

void TComComboBox::paintEvent(QPaintEvent*) {
    // The field shows the port's name alone (marked when the port has gone).
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const int selected = currentIndex();
    // Without a selected entry the option keeps the text initStyleOption gave it.
    if (selected >= 0 && selected < static_cast<int>(m_list.Entries().size())) {
        option.currentText = QString::fromStdString(m_list.Entries()[selected].FieldText());
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void TComComboBox::ApplyPort(int index) {
    if (m_link == nullptr || index < 0) {
        return;
    }
    try {
        m_link->SetPort(PortAt(index).toStdString());
    } catch (const std::exception& error) {
        emit PortError(QString::fromStdString(lumara::ErrorMessage(error)));
    }
    // A port that had gone and was left for another is no longer shown.
    Refresh();
}
