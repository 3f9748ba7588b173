#pragma once

#include <vector>

#include "link/ComPort.h"

namespace lumara {

// The machine's serial ports in the system's own order, each platform's list; with `describe`,
// each with what the system says of it (where that costs extra reads). Throws EComPortExt when
// the system's list cannot be read.
std::vector<TPortInfo> SystemSerialPorts(bool describe);

// A link to a serial port of this machine, each platform's (MakeComPort makes one for a name that
// is not a network port's).
std::unique_ptr<TSerialLink> MakeLocalPort(const std::string& port);

// PortDevice for a name that is not a network port's, each platform's.
std::string LocalPortDevice(const std::string& port);

}  // namespace lumara
