#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QComboBox>

#include "PortList.h"

namespace lumara {
class TSerialLink;
}

// The port selector: a drop-down list of the machine's serial ports, bound to a link, whose field
// also takes a port typed in (a device server's rfc2217://HOST:PORT or tcp://HOST:PORT). Picking
// an entry sets the link's port at once, a typed port when the typing ends (Enter, the field
// left) or the run starts (ApplyTyped). The list follows the ports (TPortList): it is read again
// when it drops down and whenever Refresh is called; the drop-down shows what the system knows
// of each port's adapter. The field shows the port's name, shortened to its width (the mark of a
// gone port always whole, TPortEntry::FieldText) and greyed when gone, the whole of it in the
// tooltip. Until the operator types, a click anywhere on the field drops the list down; the field
// taking the focus holds the whole name, selected, so that what is typed replaces it (a key typed
// while the list is down closes it and goes to the field).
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

    // Sets the link's port to what the field's text names (app::TypedPort). False, with
    // PortError, when it names none.
    bool ApplyTyped();

    void showPopup() override;

    // The window is closing: the focus leaving the field as it goes takes nothing typed.
    void WindowClosing() noexcept { m_closing = true; }

signals:
    // Setting the picked port failed (reopening an open link); the link is closed now.
    void PortError(const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ApplyPort(int index);
    void Show();
    void ShowField();
    // The field holds the selected port's whole name, all of it selected: typing replaces it.
    void Editing();
    // The entry of the link's port; null when none is shown.
    const lumara::app::TPortEntry* SelectedEntry() const;

    lumara::TSerialLink* m_link = nullptr;
    std::function<std::vector<std::string>()> m_listPorts;
    lumara::app::TPortList m_list;
    QString m_refused;  // the field's text last refused as a port
    bool m_closing = false;
};
