#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/SerialLink.h"

namespace lumara {

// The port name a new link starts with: "COM1" on Windows, "/dev/ttyS0" elsewhere.
std::string DefaultPortName();

// A link to a serial port of this machine, closed, set to `port`. On POSIX a name without a "/"
// is looked up under /dev.
std::unique_ptr<TSerialLink> MakeComPort(const std::string& port);
// The same for a port that keeps its kind for the link's whole life (the command line's): the
// local or the network link itself, without the forwarding a link whose port may become the other
// kind needs on every call.
std::unique_ptr<TSerialLink> MakeFixedPort(const std::string& port);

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

// What the system says of the adapter behind a port: for a USB device its vendor and product ids
// (four lower-case hexadecimal digits each), its maker's and product's names and its serial
// number. Each is missing where the system says none, as for an on-board UART, a
// pseudo-terminal or a port that does not exist.
struct TAdapterInfo {
    std::optional<std::string> vendorId;
    std::optional<std::string> productId;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;

    friend bool operator==(const TAdapterInfo&, const TAdapterInfo&) = default;
};

// The adapter behind `port`, named as for MakeComPort. Never throws: what cannot be read is
// missing.
TAdapterInfo DescribeAdapter(const std::string& port);

// The order of the port list: port names as text without regard to case (so COM10 comes before
// COM2).
bool PortNameLess(std::string_view a, std::string_view b) noexcept;

// Sorts port names by PortNameLess; equal names keep their order.
void SortPortNames(std::vector<std::string>& names);

// The device a port name leads to, one text for all the names of one device, to tell whether two
// names are one device: for a network port its server, the host in lower case, whichever
// protocol ("bench-box:2217"; a name that names no network port as it is); on POSIX the node a
// local name leads to, every link followed (a bare name under /dev; what does not exist yet as far
// as it can be followed, made absolute); on Windows the COM name in upper case, without "\\.\".
std::string PortDevice(const std::string& port);

}  // namespace lumara
