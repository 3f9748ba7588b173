#include "ComComboBox.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "Exception.h"
#include "PortField.h"
#include "link/SerialLink.h"

namespace {

// addItem in Show stores its user data under this role, so the two must stay the same.
constexpr int kPortRole = Qt::UserRole;

}  // namespace

TComComboBox::TComComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // No completion: "/dev/ttyUSB1" typed must not become /dev/ttyUSB10.
    setCompleter(nullptr);
    connect(this, &QComboBox::activated, this, &TComComboBox::ApplyPort);
    // Editing ends on Enter and again when the field loses the focus (to the error box, say): a
    // text already refused is not refused twice. A window closing (its focus leaving the field as
    // it goes) takes nothing typed: no box after the window has gone.
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (lineEdit()->text() != m_refused && !m_closing) {
            ApplyTyped();
        }
    });
    lineEdit()->installEventFilter(this);
    view()->installEventFilter(this);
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
    setToolTip(entry != nullptr ? QString::fromStdString(entry->FieldText()) : QString());
    if (lineEdit()->hasFocus() && !lineEdit()->isModified()) {
        Editing();  // the operator is at the field: the whole name, to type over
        return;
    }
    QString shown;
    if (entry != nullptr) {
        const QFontMetrics metrics = lineEdit()->fontMetrics();
        const auto measure = [&metrics](std::string_view text) {
            return static_cast<std::size_t>(
                std::max(0, metrics.horizontalAdvance(QString::fromUtf8(
                                text.data(), static_cast<qsizetype>(text.size())))));
        };
        const QMargins margins = lineEdit()->textMargins();
        const int width = lineEdit()->width() - margins.left() - margins.right() - 2 * 2 - 1;
        shown = QString::fromStdString(
            entry->FieldText(static_cast<std::size_t>(std::max(0, width)), measure));
    }
    lineEdit()->setText(shown);  // not typed: ApplyTyped leaves it
    lineEdit()->setCursorPosition(0);
}

const lumara::app::TPortEntry* TComComboBox::SelectedEntry() const {
    const int selected = m_list.Selected();
    const auto& entries = m_list.Entries();
    return selected >= 0 && selected < static_cast<int>(entries.size()) ? &entries[selected]
                                                                        : nullptr;
}

bool TComComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view() && event->type() == QEvent::KeyPress) {
        // A key typed while the list is down closes it and goes to the field, over the name.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->text().isEmpty() && key->text().at(0).isPrint()) {
            hidePopup();
            setFocus(Qt::PopupFocusReason);
            QKeyEvent typed(key->type(), key->key(), key->modifiers(), key->text(),
                            key->isAutoRepeat(), static_cast<quint16>(key->count()));
            QCoreApplication::sendEvent(lineEdit(), &typed);
            return true;
        }
    }
    if (watched == lineEdit() && !lineEdit()->isModified()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseButtonRelease:
                // Until the operator types, a click anywhere on the field drops the list down, as
                // on a drop-down list; picking a port is what the field is mostly for. It drops
                // when the button is let go, which would close a list dropped on the press.
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                    Editing();
                    if (event->type() == QEvent::MouseButtonRelease) {
                        showPopup();
                    }
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void TComComboBox::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    if (!lineEdit()->isModified()) {
        // Typing starts from the whole name, not from its shortened form, and replaces it.
        Editing();
    }
}

void TComComboBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // The list dropped down keeps the field as it is.
    if (!lineEdit()->isModified() && event->reason() != Qt::PopupFocusReason) {
        ShowField();
    }
}

void TComComboBox::Editing() {
    if (const lumara::app::TPortEntry* entry = SelectedEntry()) {
        lineEdit()->setText(QString::fromStdString(entry->name));
    }
    lineEdit()->selectAll();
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
