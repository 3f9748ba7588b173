#pragma once

#include <vector>

#include "ComPort.h"

namespace lumara {

// The machine's serial ports in the system's own order, each platform's list; with `describe`,
// each with what the system says of it (where that costs extra reads). Throws EComPortExt when
// the system's list cannot be read.
std::vector<TPortInfo> SystemSerialPorts(bool describe);

}  // namespace lumara
