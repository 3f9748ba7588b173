/*
 * Keeps named settings as string values under one registry key of the current user, converting
 * between UTF-8 and the registry's UTF-16. Each call opens and closes the key itself, so nothing
 * stays open between calls. Failures raise no error: Read returns nothing and Write leaves without
 * storing.
 */
#include "SettingsStore.h"

#include <vector>

#include "win32_text.h"

namespace lumara::win32 {

TRegistrySettingsStore::TRegistrySettingsStore()
    : m_key(L"Software\\" + WideFromUtf8(app::kSettingsVendor) + L"\\" +
            WideFromUtf8(app::kSettingsProduct)) {}

std::optional<std::string> TRegistrySettingsStore::Read(std::string_view name) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::wstring value = WideFromUtf8(name);
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> text;
    // The first query, without a buffer, fetches only the type and the size in bytes. A value of
    // another type counts as absent.
    if (::RegQueryValueExW(key, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // A stored string need not end in a zero, so one more element is added. COM3 stored with
        // its zero takes 10 bytes, which gives 10 / 2 + 1 = 6 elements.
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        // Should the value have grown since the first query, this one fails and text stays empty.
        if (::RegQueryValueExW(key, value.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            data.back() = L'\0';
            text = Utf8FromWide(data.data());
        }
    }
    ::RegCloseKey(key);
    return text;
}

void TRegistrySettingsStore::Write(std::string_view name, const std::string& value) {
    HKEY key = nullptr;
    // Creates the key on the first write and opens it afterwards.
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const std::wstring data = WideFromUtf8(value);
    ::RegSetValueExW(key, WideFromUtf8(name).c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

}  // namespace lumara::win32
