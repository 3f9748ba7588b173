/*
 * Stands in for the update window: calls made through TUpdateView end up in public fields that a
 * test reads afterwards. Only `fileName` and `onPump` feed something back, the first as the answer
 * to FileName, the second as code run inside ProcessMessages.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UpdateRun.h"

namespace lumara::test {

// A window that records what the run did to it.
class TRecordingView final : public TUpdateView {
public:
    std::string fileName;
    std::vector<std::string> log;
    std::vector<bool> startEnabled;  // every change, in order
    bool progressShown = false;
    std::uint64_t progressMax = 100;
    // Empty until the first SetProgress, so a position of 0 differs from none.
    std::optional<std::uint64_t> progress;
    std::vector<std::uint64_t> progressSteps;
    int pumps = 0;
    std::function<void()> onPump;

    void Log(std::string_view line) override { log.emplace_back(line); }
    std::string FileName() override { return fileName; }
    void SetStartEnabled(bool enabled) override { startEnabled.push_back(enabled); }
    void SetProgressMax(std::uint64_t maximum) override { progressMax = maximum; }
    void ShowProgress() override { progressShown = true; }
    void ProcessMessages() override {
        // Counted before the callback, which thus sees its own pump included.
        ++pumps;
        if (onPump) {
            onPump();
        }
    }
    void SetProgress(std::uint64_t position) override {
        progress = position;
        progressSteps.push_back(position);
    }
};

}  // namespace lumara::test
