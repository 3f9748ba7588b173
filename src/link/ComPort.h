#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SerialLink.h"

namespace lumara {

// The port name a new link starts with: "COM1" on Windows, "/dev/ttyS0" elsewhere.
std::string DefaultPortName();

// A link to a serial port of this machine, closed, set to `port`. On POSIX a name without a "/"
// is looked up under /dev.
std::unique_ptr<TSerialLink> MakeComPort(const std::string& port);

// The machine's serial ports as the port selector lists them, sorted by PortNameLess. Throws
// EComPortExt when the system's list cannot be read.
std::vector<std::string> ListSerialPorts();

// A port with what the system says of it: for a USB adapter its vendor and product, serial
// number and /dev/serial/by-id name; empty where the system says nothing.
struct TPortInfo {
    std::string name;
    std::string description;
};

// The ports of ListSerialPorts, in the same order, each with its description.
std::vector<TPortInfo> DescribeSerialPorts();

// The order of the port list: port names as text without regard to case (so COM10 comes before
// COM2).
bool PortNameLess(std::string_view a, std::string_view b) noexcept;

// Sorts port names by PortNameLess; equal names keep their order.
void SortPortNames(std::vector<std::string>& names);

}  // namespace lumara
