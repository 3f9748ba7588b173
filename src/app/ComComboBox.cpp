/*
 * A drop-down of serial ports that applies the operator's pick to the bound link and reports a
 * refusal as a signal.
 */
#include "ComComboBox.h"

#include <exception>

#include "ComPort.h"
#include "Exception.h"
#include "SerialLink.h"

TComComboBox::TComComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // Qt emits activated only for a user's choice, so filling the list in Bind does not set the
    // port.
    connect(this, &QComboBox::activated, this, &TComComboBox::ApplyPort);
}

void TComComboBox::Bind(lumara::TSerialLink& link, std::vector<std::string> ports) {
    m_link = &link;
    lumara::SortPortNames(ports);
    clear();
    for (const std::string& port : ports) {
        addItem(QString::fromStdString(port));
    }
    // findText gives -1 for an unlisted port, which leaves nothing selected.
    setCurrentIndex(findText(QString::fromStdString(link.Port())));
}

void TComComboBox::ApplyPort(int index) {
    if (m_link == nullptr || index < 0) {
        return;
    }
    try {
        m_link->SetPort(itemText(index).toStdString());
    } catch (const std::exception& error) {
        emit PortError(QString::fromStdString(lumara::ErrorMessage(error)));
    }
}
