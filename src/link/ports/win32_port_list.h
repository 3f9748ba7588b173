#pragma once

#include "win32_api.h"

#include <functional>
#include <string>
#include <vector>

#include "link/ComPort.h"

namespace lumara {

// The ports listed under a key laid out as HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM: one
// string value per port, its name the driver's device ("\Device\Serial0") and its data the port
// name ("COM1"). Values of other types are passed over. Unsorted. A key that does not exist lists
// no port (Windows makes it only while a serial port is present); any other failure to read it
// throws EComPortExt. A port that appears while the key is read is listed or not, and never makes
// the read fail. `onSized`, when given, is called once the key's sizes have been read and before
// its values are (a test adds a port there, as a device plugged in at that moment would).
std::vector<TPortInfo> ReadSerialCommKey(HKEY root, const std::wstring& subKey,
                                         const std::function<void()>& onSized = {});

}  // namespace lumara
