/*
 * Changes one port's value in the registry's list of serial ports and restores it at the end. Find
 * opens the key and hands it to the object; Remove and Put then keep m_listedAs in step with the
 * value's present name, from which the destructor sees whether to restore.
 */
#include "win32_serial_comm.h"

#include <utility>

#include "link/ports/SystemPorts.h"
#include "win32_text.h"

namespace lumara::test {
namespace {

constexpr wchar_t kSerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

}  // namespace

std::unique_ptr<TSerialCommEntry> TSerialCommEntry::Find(const std::string& port) {
    for (const TPortInfo& listed : SystemSerialPorts(/*describe=*/false)) {
        if (listed.name != port) {
            continue;
        }
        HKEY key = nullptr;
        // Nothing is returned for a listed port too, when the key cannot be opened for writing.
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_SET_VALUE, &key) !=
            ERROR_SUCCESS) {
            return nullptr;
        }
        return std::unique_ptr<TSerialCommEntry>(
            new TSerialCommEntry(key, port, WideFromUtf8(listed.description)));
    }
    return nullptr;
}

// m_listedAs copies the member m_device, since the parameter has been moved from by then.
TSerialCommEntry::TSerialCommEntry(HKEY key, std::string port, std::wstring device)
    : m_key(key), m_port(std::move(port)), m_device(std::move(device)), m_listedAs(m_device) {}

TSerialCommEntry::~TSerialCommEntry() {
    if (m_listedAs != m_device) {
        Put();
    }
    ::RegCloseKey(m_key);
}

void TSerialCommEntry::Remove() {
    if (!m_listedAs.empty()) {
        ::RegDeleteValueW(m_key, m_listedAs.c_str());
        m_listedAs.clear();
    }
}

void TSerialCommEntry::Put(const std::wstring& device) {
    // The device is the value's name, so without this the port would stay listed under the old one
    // as well.
    Remove();
    const std::wstring name = device.empty() ? m_device : device;
    const std::wstring port = WideFromUtf8(m_port);
    ::RegSetValueExW(m_key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                     static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t)));
    m_listedAs = name;
}

}  // namespace lumara::test
