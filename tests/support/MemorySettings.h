#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Bench.h"

namespace lumara::test {

// Settings held in memory: the window's remembered bench without a file or a registry.
class TMemorySettings final : public app::TSettingsStore {
public:
    std::optional<std::string> Read(std::string_view name) override {
        const auto it = values.find(std::string(name));
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    void Write(std::string_view name, const std::string& value) override {
        values[std::string(name)] = value;
    }

    std::map<std::string, std::string> values;
};

}  // namespace lumara::test
