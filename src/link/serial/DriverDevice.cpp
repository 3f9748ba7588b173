#include "link/serial/DriverDevice.h"

#include <algorithm>
#include <cctype>

namespace lumara {

TLineKind LineKindOfDriverDevice(std::string_view device) {
    constexpr std::string_view kUsbSer = "\\device\\usbser";
    const bool usbSer =
        device.size() > kUsbSer.size() &&
        std::equal(kUsbSer.begin(), kUsbSer.end(), device.begin(), [](char pattern, char c) {
            return pattern == std::tolower(static_cast<unsigned char>(c));
        });
    return usbSer ? TLineKind::UsbCdc : TLineKind::Unknown;
}

}  // namespace lumara
