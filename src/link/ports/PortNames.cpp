/*
 * Lists the machine's serial ports sorted by name and gives a port name a form in which two names
 * for one line can compare equal. SystemSerialPorts supplies the unsorted list, and both listing
 * functions go through SortedPorts, so they order ports by the same rule. PortDevice splits by
 * kind: network names are handled here, local ones by LocalPortDevice.
 */
#include <algorithm>
#include <cctype>

#include "link/ComPort.h"
#include "link/net/NetPort.h"
#include "link/ports/SystemPorts.h"

namespace lumara {
namespace {

std::vector<TPortInfo> SortedPorts(bool describe) {
    std::vector<TPortInfo> ports = SystemSerialPorts(describe);
    std::ranges::stable_sort(ports, PortNameLess, &TPortInfo::name);
    return ports;
}

}  // namespace

bool PortNameLess(std::string_view a, std::string_view b) noexcept {
    // Compared character by character, ignoring case: "COM10" comes before "COM2".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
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

std::string PortDevice(const std::string& port) {
    if (!IsNetworkPortName(port)) {
        return LocalPortDevice(port);
    }
    // One server port carries one line, whether it is spoken to in RFC 2217 or raw.
    try {
        TNetAddress address = ParseNetworkPort(port);
        // Host names ignore case, so the host is lowered before the text is built.
        for (char& c : address.host) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return "net:" + address.Server();
    } catch (const EPortName&) {
        return port;
    }
}

}  // namespace lumara
