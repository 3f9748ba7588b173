#include "link/ports/win32_port_list.h"

#include <algorithm>

#include "link/ports/SystemPorts.h"
#include "win32_os_error.h"
#include "win32_text.h"

namespace lumara {
namespace {

constexpr const wchar_t* kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// The registry's own limits: a value's name of 16383 characters, its data far below this.
constexpr std::size_t kMaxValueName = 32768;
constexpr std::size_t kMaxValueData = 1 << 24;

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

std::vector<TPortInfo> ReadSerialCommKey(HKEY root, const std::wstring& subKey,
                                         const std::function<void()>& onSized) {
    HKEY opened = nullptr;
    LSTATUS status = ::RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE, &opened);
    if (status == ERROR_FILE_NOT_FOUND) {
        return {};
    }
    if (status != ERROR_SUCCESS) {
        throw ListError(status);
    }
    const RegistryKey key(opened);

    // The sizes the key reports are a first guess only: a port that appears while the list is
    // read (an adapter plugged in) may bring a longer name or data, which the read answers with
    // ERROR_MORE_DATA; the buffers then grow and the same value is read again. The list ends
    // where the key says there are no more values, not at a count taken before.
    DWORD maxNameLength = 0;
    DWORD maxDataSize = 0;
    status = ::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &maxNameLength, &maxDataSize, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
        throw ListError(status);
    }
    if (onSized) {
        onSized();
    }
    std::vector<TPortInfo> ports;
    std::vector<wchar_t> name(maxNameLength + 1);
    std::vector<BYTE> data(maxDataSize + sizeof(wchar_t));
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        status = ::RegEnumValueW(key.Get(), index, name.data(), &nameLength, nullptr, &type,
                                 data.data(), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status == ERROR_MORE_DATA) {
            // dataSize may say how much the data needs; the name's length is not reported.
            name.resize(name.size() * 2);
            data.resize(std::max<std::size_t>(data.size() * 2, dataSize + sizeof(wchar_t)));
            if (name.size() > kMaxValueName || data.size() > kMaxValueData) {
                throw ListError(status);
            }
            continue;
        }
        if (status != ERROR_SUCCESS) {
            throw ListError(status);
        }
        ++index;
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

std::string LocalPortDevice(const std::string& port) {
    // The link opens "\\.\" + the name, and the system takes device names in any case.
    std::string device = port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port;
    for (char& c : device) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return device;
}

}  // namespace lumara
