#pragma once

#include "win32_api.h"

#include <string>
#include <vector>

#include "ComPort.h"

namespace lumara {

// The ports listed under a key laid out as HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM: one
// string value per port, its name the driver's device ("\Device\Serial0") and its data the port
// name ("COM1"). Values of other types are passed over. Unsorted. A key that does not exist lists
// no port (Windows makes it only while a serial port is present); any other failure to read it
// throws EComPortExt.
std::vector<TPortInfo> ReadSerialCommKey(HKEY root, const std::wstring& subKey);

}  // namespace lumara
