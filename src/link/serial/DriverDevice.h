#pragma once

#include <string_view>

#include "link/BlockTiming.h"

namespace lumara {

// What the name of a COM port's driver device (its value's name under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, such as "\Device\USBSER000") says of the path
// past the driver. usbser.sys, the system's own CDC-ACM driver, names its ports \Device\USBSERnnn:
// UsbCdc, whose bursts are the longest. Every other name is Unknown (allowed for as a USB-serial
// chip): serial.sys's \Device\SerialN may be a UART or a driver that borrows the name, and a
// vendor's driver (\Device\VCP0, \Device\Silabser0, ...) says nothing of its buffers.
TLineKind LineKindOfDriverDevice(std::string_view device);

}  // namespace lumara
