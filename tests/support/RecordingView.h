#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UpdateRun.h"

namespace lumara::test {

// A window's event loop as the upload sees it: each HandleEvents runs `onEvents` (what the window
// does meanwhile: a menu held open, a dragged window) and then waits for the block's end.
class TTestPump final : public TEventPump {
public:
    std::function<void()> onEvents;
    std::atomic<int> turns{0};
    std::atomic<bool> handling{false};  // a HandleEvents is under way

    void HandleEvents() override {
        ++turns;
        handling = true;
        if (onEvents) {
            onEvents();
        }
        std::unique_lock lock(m_mutex);
        // Bounded, so that a block that never ends fails its test instead of hanging it.
        m_woken.wait_for(lock, std::chrono::seconds(30), [this] { return m_wakes > 0; });
        m_wakes = 0;
        handling = false;
    }
    void Wake() noexcept override {
        {
            std::lock_guard lock(m_mutex);
            ++m_wakes;
        }
        m_woken.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    int m_wakes = 0;
};

// A window that records what the run did to it.
class TRecordingView final : public TUpdateView {
public:
    std::string fileName;
    std::vector<std::string> log;
    std::vector<bool> startEnabled;  // every change, in order
    bool progressShown = false;
    std::uint64_t progressMax = 100;
    std::optional<std::uint64_t> progress;
    std::vector<std::uint64_t> progressSteps;
    int pumps = 0;
    std::function<void()> onPump;
    int fileReads = 0;  // pieces of the file read
    std::function<void()> onFileRead;
    // The window's events while a block is under way; none: the blocks go on the run's thread.
    TEventPump* pump = nullptr;
    std::vector<bool> heldStill;  // every HoldStill, in order

    void Log(std::string_view line) override { log.emplace_back(line); }
    std::string FileName() override { return fileName; }
    void SetStartEnabled(bool enabled) override { startEnabled.push_back(enabled); }
    void SetProgressMax(std::uint64_t maximum) override { progressMax = maximum; }
    void ShowProgress() override { progressShown = true; }
    void ProcessMessages() override {
        ++pumps;
        if (onPump) {
            onPump();
        }
    }
    void SetProgress(std::uint64_t position) override {
        progress = position;
        progressSteps.push_back(position);
    }
    TEventPump* BlockPump() override { return pump; }
    void HoldStill(bool held) override { heldStill.push_back(held); }
    void FileRead() override {
        ++fileReads;
        if (onFileRead) {
            onFileRead();
        }
    }
};

}  // namespace lumara::test
