#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SerialLink.h"

namespace lumara {

// The port name a new link starts with: "COM1" on Windows, "/dev/ttyS0" elsewhere.
std::string DefaultPortName();

// A link to a serial port of this machine, closed, set to `port`. On POSIX a name without a "/"
// is looked up under /dev.
std::unique_ptr<TSerialLink> MakeComPort(const std::string& port);

// The machine's serial ports as the port selector lists them, sorted as text without regard to
// case. Throws EComPortExt when the system's list cannot be read.
std::vector<std::string> ListSerialPorts();

// Sorts port names as text without regard to case (so COM10 comes before COM2).
void SortPortNames(std::vector<std::string>& names);

}  // namespace lumara
