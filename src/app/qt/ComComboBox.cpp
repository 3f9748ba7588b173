#include "ComComboBox.h"

#include <exception>

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "Exception.h"
#include "SerialLink.h"

namespace {

constexpr int kPortRole = Qt::UserRole;

}  // namespace

TComComboBox::TComComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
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
    // The whole name where the field has to shorten it.
    const lumara::app::TPortEntry* entry = SelectedEntry();
    setToolTip(entry != nullptr ? QString::fromStdString(entry->FieldText()) : QString());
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
    // The field shows the port's name alone, fitted into its width; a port that has gone is
    // marked and greyed.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (const lumara::app::TPortEntry* entry = SelectedEntry()) {
        option.currentText = FieldShown(*entry, option);
        if (!entry->present) {  // the text only: the field itself can still be opened
            const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
            option.palette.setColor(QPalette::Text, grey);
            option.palette.setColor(QPalette::ButtonText, grey);
        }
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

const lumara::app::TPortEntry* TComComboBox::SelectedEntry() const {
    const int selected = currentIndex();
    const auto& entries = m_list.Entries();
    return selected >= 0 && selected < static_cast<int>(entries.size()) ? &entries[selected]
                                                                        : nullptr;
}

QString TComComboBox::FieldShown(const lumara::app::TPortEntry& entry,
                                 const QStyleOptionComboBox& option) const {
    // The label is drawn in the edit field's place, a pixel in from either side.
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const QFontMetrics metrics = fontMetrics();
    const auto measure = [&metrics](std::string_view text) {
        return static_cast<std::size_t>(
            std::max(0, metrics.horizontalAdvance(
                            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))));
    };
    return QString::fromStdString(
        entry.FieldText(static_cast<std::size_t>(std::max(0, field.width() - 2)), measure));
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
