#include "link/ports/win32_adapter.h"

#include "win32_api.h"

// After windows.h, which they need. initguid.h first: the GUIDs and property keys named below are
// then defined in this file.
#include <initguid.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "link/net/NetPort.h"
#include "win32_text.h"

namespace lumara {
namespace {

std::string Lower(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() &&
           Lower(std::string(text.substr(0, start.size()))) == Lower(std::string(start));
}

// The four hexadecimal digits after `key` ("VID_") in `part`, lower-case.
std::optional<std::string> IdAfter(std::string_view part, std::string_view key) {
    const std::string lower = Lower(std::string(part));
    const auto at = lower.find(Lower(std::string(key)));
    if (at == std::string::npos || at + key.size() + 4 > lower.size()) {
        return std::nullopt;
    }
    std::string id = lower.substr(at + key.size(), 4);
    if (!std::ranges::all_of(id, [](unsigned char c) { return std::isxdigit(c) != 0; })) {
        return std::nullopt;
    }
    return id;
}

class TDeviceSet {
public:
    explicit TDeviceSet(HDEVINFO set) : m_set(set) {}
    ~TDeviceSet() {
        if (m_set != INVALID_HANDLE_VALUE) {
            ::SetupDiDestroyDeviceInfoList(m_set);
        }
    }
    TDeviceSet(const TDeviceSet&) = delete;
    TDeviceSet& operator=(const TDeviceSet&) = delete;
    HDEVINFO Get() const { return m_set; }

private:
    HDEVINFO m_set;
};

// The port name ("COM5") a device of the Ports class has in its device key.
std::wstring PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const HKEY key =
        ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t name[256] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status =
        ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(name) : std::wstring();
}

std::string InstanceIdOf(DEVINST node) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
        return {};
    }
    return Utf8FromWide(id);
}

// A text property of a device node; missing when it has none.
std::optional<std::string> TextProperty(DEVINST node, const DEVPROPKEY& key) {
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    if (::CM_Get_DevNode_PropertyW(node, &key, &type, nullptr, &size, 0) != CR_BUFFER_SMALL ||
        size == 0) {
        return std::nullopt;
    }
    std::vector<BYTE> data(size + sizeof(wchar_t));
    if (::CM_Get_DevNode_PropertyW(node, &key, &type, data.data(), &size, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING) {
        return std::nullopt;
    }
    std::string text = Utf8FromWide(reinterpret_cast<const wchar_t*>(data.data()));
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// The device node of the Ports class whose port name is `port`.
std::optional<DEVINST> PortNode(const std::wstring& port) {
    const TDeviceSet set(
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT));
    if (set.Get() == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set.Get(), index, &device); ++index) {
        if (::lstrcmpiW(PortNameOf(set.Get(), device).c_str(), port.c_str()) == 0) {
            return device.DevInst;
        }
    }
    return std::nullopt;
}

}  // namespace

TAdapterInfo AdapterOfUsbInstanceId(std::string_view id) {
    if (!StartsWithNoCase(id, "USB\\")) {
        return {};
    }
    const std::string_view rest = id.substr(4);
    const auto slash = rest.find('\\');
    const std::string_view ids = rest.substr(0, slash);
    if (Lower(std::string(ids)).find("&mi_") != std::string::npos) {
        return {};
    }
    TAdapterInfo info;
    info.vendorId = IdAfter(ids, "VID_");
    info.productId = IdAfter(ids, "PID_");
    if (!info.vendorId || !info.productId) {
        return {};
    }
    if (slash != std::string_view::npos) {
        const std::string_view last = rest.substr(slash + 1);
        if (!last.empty() && last.find('&') == std::string_view::npos) {
            info.serial = std::string(last);
        }
    }
    return info;
}

TAdapterInfo DescribeAdapter(const std::string& port) {
    if (IsNetworkPortName(port)) {
        return {};  // a device server's port: no adapter of this machine
    }
    std::string name = port;
    if (name.rfind("\\\\.\\", 0) == 0) {
        name = name.substr(4);
    }
    const auto node = PortNode(WideFromUtf8(name));
    if (!node) {
        return {};
    }
    // The port's own node may be an interface of the USB device, or sit on a bus driver of the
    // adapter's maker (FTDIBUS): the USB device is the nearest node up that is one.
    for (DEVINST at = *node;;) {
        TAdapterInfo info = AdapterOfUsbInstanceId(InstanceIdOf(at));
        if (info.vendorId) {
            info.manufacturer = TextProperty(at, DEVPKEY_Device_Manufacturer);
            info.product = TextProperty(at, DEVPKEY_Device_BusReportedDeviceDesc);
            if (!info.product) {
                info.product = TextProperty(at, DEVPKEY_Device_DeviceDesc);
            }
            return info;
        }
        DEVINST parent = 0;
        if (::CM_Get_Parent(&parent, at, 0) != CR_SUCCESS) {
            return {};
        }
        at = parent;
    }
}

}  // namespace lumara
