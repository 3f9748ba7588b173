/*
 * Sorts the port names first and then looks up the link's port, so that the selected index fits
 * the sorted order.
 */
#include "PortChoice.h"

#include <algorithm>

#include "link/ComPort.h"

namespace lumara::app {

TPortChoice ChoosePorts(std::vector<std::string> ports, const std::string& linkPort) {
    SortPortNames(ports);
    TPortChoice choice{std::move(ports), -1};
    const auto it = std::find(choice.names.begin(), choice.names.end(), linkPort);
    if (it != choice.names.end()) {
        choice.selected = static_cast<int>(it - choice.names.begin());
    }
    return choice;
}

}  // namespace lumara::app
