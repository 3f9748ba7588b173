#pragma once

#include "win32_api.h"

#include <optional>
#include <string>
#include <string_view>

#include "Bench.h"

namespace lumara::win32 {

// The bench remembered in the registry of this user: string values under
// HKEY_CURRENT_USER\Software\LUMARA\lumara-update, or under `key` there.
class TRegistrySettingsStore final : public app::TSettingsStore {
public:
    TRegistrySettingsStore();
    explicit TRegistrySettingsStore(std::wstring key) : m_key(std::move(key)) {}

    std::optional<std::string> Read(std::string_view name) override;
    void Write(std::string_view name, const std::string& value) override;

    const std::wstring& Key() const noexcept { return m_key; }

private:
    std::wstring m_key;
};

}  // namespace lumara::win32
