#include "ComComboBox.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>

#include "Exception.h"
#include "PortField.h"
#include "SerialLink.h"

namespace {

constexpr int kPortRole = Qt::UserRole;

}  // namespace

TComComboBox::TComComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // No completion: "/dev/ttyUSB1" typed must not become /dev/ttyUSB10.
    setCompleter(nullptr);
    connect(this, &QComboBox::activated, this, &TComComboBox::ApplyPort);
    // Editing ends on Enter and again when the field loses the focus (to the error box, say): a
    // text already refused is not refused twice.
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (lineEdit()->text() != m_refused) {
            ApplyTyped();
        }
    });
    lineEdit()->installEventFilter(this);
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
    ShowField();
}

void TComComboBox::ShowField() {
    // The port's name alone, fitted into the field's width; greyed and marked when the port has
    // gone. The text a line edit shows starts 2 pixels in from either side of it.
    const lumara::app::TPortEntry* entry = SelectedEntry();
    QPalette palette = lineEdit()->palette();
    palette.setColor(QPalette::Text,
                     this->palette().color(entry != nullptr && !entry->present ? QPalette::Disabled
                                                                               : QPalette::Active,
                                           QPalette::Text));
    lineEdit()->setPalette(palette);
    QString shown;
    if (entry != nullptr) {
        const QFontMetrics metrics = lineEdit()->fontMetrics();
        const auto measure = [&metrics](std::string_view text) {
            return static_cast<std::size_t>(std::max(
                0, metrics.horizontalAdvance(
                       QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))));
        };
        const QMargins margins = lineEdit()->textMargins();
        const int width = lineEdit()->width() - margins.left() - margins.right() - 2 * 2 - 1;
        shown = QString::fromStdString(
            entry->FieldText(static_cast<std::size_t>(std::max(0, width)), measure));
    }
    lineEdit()->setText(shown);  // not typed: ApplyTyped leaves it
    lineEdit()->setCursorPosition(0);
    setToolTip(entry != nullptr ? QString::fromStdString(entry->FieldText()) : QString());
}

const lumara::app::TPortEntry* TComComboBox::SelectedEntry() const {
    const int selected = m_list.Selected();
    const auto& entries = m_list.Entries();
    return selected >= 0 && selected < static_cast<int>(entries.size()) ? &entries[selected]
                                                                        : nullptr;
}

bool TComComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && !lineEdit()->isModified()) {
        if (event->type() == QEvent::FocusIn) {
            // Typing starts from the whole name, not from its shortened form.
            if (const lumara::app::TPortEntry* entry = SelectedEntry()) {
                lineEdit()->setText(QString::fromStdString(entry->name));
            }
        } else if (event->type() == QEvent::FocusOut) {
            ShowField();
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void TComComboBox::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);
    if (!lineEdit()->hasFocus()) {
        ShowField();
    }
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

bool TComComboBox::ApplyTyped() {
    if (m_link == nullptr) {
        return true;
    }
    if (!lineEdit()->isModified()) {
        // Nothing typed: the field shows the link's port as it was.
        if (!lineEdit()->hasFocus()) {
            ShowField();
        }
        return true;
    }
    const lumara::app::TTypedPort typed =
        lumara::app::TypedPort(lineEdit()->text().toStdString(), m_list.Entries());
    if (!typed.error.empty()) {
        m_refused = lineEdit()->text();
        emit PortError(QString::fromStdString(typed.error));
        return false;
    }
    m_refused.clear();
    if (typed.port && *typed.port != m_link->Port()) {
        try {
            m_link->SetPort(*typed.port);
        } catch (const std::exception& error) {
            emit PortError(QString::fromStdString(lumara::ErrorMessage(error)));
        }
    }
    m_list.ReadAgain(m_listPorts, m_link->Port());
    Show();
    return true;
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
    // A port that had gone and was left for another is no longer shown; the field shows the
    // port's name, not the drop-down's text.
    Refresh();
    ShowField();
}
