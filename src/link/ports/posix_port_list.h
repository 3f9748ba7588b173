#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "link/ComPort.h"

namespace lumara {

// The ports of ListSerialPorts, read from a tree laid out as /sys/class/tty and /dev: every tty
// with a device behind it (serial-core ports only when their "type" says a UART is there) whose
// node dev/NAME exists, as dev/NAME, and every symlink directly in dev whose target is a
// pseudo-terminal. Unsorted.
std::vector<std::string> FindSerialPorts(const std::filesystem::path& sysClassTty,
                                         const std::filesystem::path& dev);

// The USB adapter behind the port `devicePath` (its node, or a link to it) as sysfs, laid out as
// /sys/class/tty, says it.
TAdapterInfo DescribeAdapter(const std::filesystem::path& sysClassTty,
                             const std::string& devicePath);

// What sysfs and /dev/serial/by-id say of the port `devicePath` (a path under `dev`).
std::string DescribePort(const std::filesystem::path& sysClassTty, const std::filesystem::path& dev,
                         const std::string& devicePath);

}  // namespace lumara
