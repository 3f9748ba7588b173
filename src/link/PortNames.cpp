/*
 * Lists the machine's serial ports, by name alone or with descriptions, and puts both lists in
 * order with the same case-blind comparison.
 */
#include <algorithm>
#include <cctype>

#include "ComPort.h"
#include "SystemPorts.h"

namespace lumara {
namespace {

std::vector<TPortInfo> SortedPorts(bool describe) {
    std::vector<TPortInfo> ports = SystemSerialPorts(describe);
    std::ranges::stable_sort(ports, PortNameLess, &TPortInfo::name);
    return ports;
}

}  // namespace

bool PortNameLess(std::string_view a, std::string_view b) noexcept {
    // Digits are compared as characters, not as numbers: "ttyS10" comes before "ttyS2" because '1'
    // is less than '2'.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Without the cast a negative char would make tolower undefined.
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

void SortPortNames(std::vector<std::string>& names) {
    std::ranges::stable_sort(names, PortNameLess);
}

std::vector<std::string> ListSerialPorts() {
    std::vector<std::string> names;
    for (auto& port : SortedPorts(/*describe=*/false)) {
        names.push_back(std::move(port.name));
    }
    return names;
}

std::vector<TPortInfo> DescribeSerialPorts() {
    return SortedPorts(/*describe=*/true);
}

}  // namespace lumara
