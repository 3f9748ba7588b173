#pragma once

#include <string_view>

#include "link/ComPort.h"

namespace lumara {

// The vendor and product ids and the serial number that a USB device's instance id names, such as
// "USB\VID_0403&PID_6001\A10KZ3". The serial number is the id's last part where that is one:
// for a device without a serial number Windows makes up a part with "&" in it. Nothing for an
// id that is not a USB device's, or that is one interface of a composite device ("&MI_").
TAdapterInfo AdapterOfUsbInstanceId(std::string_view id);

}  // namespace lumara
