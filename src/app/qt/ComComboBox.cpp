#include "ComComboBox.h"

#include <exception>

#include "Exception.h"
#include "PortChoice.h"
#include "SerialLink.h"

TComComboBox::TComComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    connect(this, &QComboBox::activated, this, &TComComboBox::ApplyPort);
}

void TComComboBox::Bind(lumara::TSerialLink& link, std::vector<std::string> ports) {
    m_link = &link;
    const lumara::app::TPortChoice choice = lumara::app::ChoosePorts(std::move(ports), link.Port());
    clear();
    for (const std::string& port : choice.names) {
        addItem(QString::fromStdString(port));
    }
    setCurrentIndex(choice.selected);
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
