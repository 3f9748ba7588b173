#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Bench.h"

// The bench remembered in Qt's settings of this user (on Linux
// ~/.config/LUMARA/lumara-update.conf).
class TQtSettingsStore final : public lumara::app::TSettingsStore {
public:
    std::optional<std::string> Read(std::string_view name) override;
    void Write(std::string_view name, const std::string& value) override;
};
