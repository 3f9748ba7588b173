#include "win32_port_list.h"

#include "SystemPorts.h"
#include "win32_os_error.h"
#include "win32_text.h"

namespace lumara {
namespace {

constexpr const wchar_t* kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

EComPortExt ListError(LSTATUS status) {
    const auto code = static_cast<unsigned long>(status);
    return EComPortExt(
        "Не удалось получить список портов (HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\"
        "SERIALCOMM): " +
            Win32ErrorText(code),
        static_cast<int>(code));
}

// A REG_SZ value's data as text: up to its first NUL, which the registry does not promise.
std::wstring StringData(const std::vector<BYTE>& data, DWORD size) {
    const auto* chars = reinterpret_cast<const wchar_t*>(data.data());
    std::wstring text(chars, size / sizeof(wchar_t));
    const auto nul = text.find(L'\0');
    return nul == std::wstring::npos ? text : text.substr(0, nul);
}

class RegistryKey {
public:
    explicit RegistryKey(HKEY key) : m_key(key) {}
    ~RegistryKey() { ::RegCloseKey(m_key); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY Get() const { return m_key; }

private:
    HKEY m_key;
};

}  // namespace

std::vector<TPortInfo> ReadSerialCommKey(HKEY root, const std::wstring& subKey) {
    HKEY opened = nullptr;
    LSTATUS status = ::RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE, &opened);
    if (status == ERROR_FILE_NOT_FOUND) {
        return {};
    }
    if (status != ERROR_SUCCESS) {
        throw ListError(status);
    }
    const RegistryKey key(opened);

    DWORD valueCount = 0;
    DWORD maxNameLength = 0;
    DWORD maxDataSize = 0;
    status = ::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &valueCount, &maxNameLength, &maxDataSize, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        throw ListError(status);
    }
    std::vector<TPortInfo> ports;
    std::vector<wchar_t> name(maxNameLength + 1);
    std::vector<BYTE> data(maxDataSize + sizeof(wchar_t));
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        status = ::RegEnumValueW(key.Get(), index, name.data(), &nameLength, nullptr, &type,
                                 data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;  // a port went away while the list was read
        }
        if (status != ERROR_SUCCESS) {
            throw ListError(status);
        }
        if (type != REG_SZ) {
            continue;
        }
        const std::wstring port = StringData(data, dataSize);
        if (port.empty()) {
            continue;
        }
        ports.push_back({Utf8FromWide(port), Utf8FromWide({name.data(), nameLength})});
    }
    return ports;
}

std::vector<TPortInfo> SystemSerialPorts(bool /*describe*/) {
    // The registry gives each port's device with its name: described either way.
    return ReadSerialCommKey(HKEY_LOCAL_MACHINE, kSerialCommKey);
}

}  // namespace lumara
