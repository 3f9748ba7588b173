#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "link/ports/PortWatch.h"

namespace lumara {

// The ports' nodes and links are watched through the folders they are in. A port's folder that
// does not exist yet (/dev/serial/by-id before the first adapter) is watched through the nearest
// folder above it that does; a link is watched in its own folder and in its target's, so that a
// link whose device comes later is seen too. `folders` are watched as well, whatever is in them:
// the window's port list watches the folder it reads the ports from.
class TInotifyWatch final : public TPortWatch {
public:
    // Throws lumara::Exception when the system refuses the watch.
    explicit TInotifyWatch(const std::vector<std::string>& ports,
                           std::vector<std::filesystem::path> folders = {});
    ~TInotifyWatch() override;
    TInotifyWatch(const TInotifyWatch&) = delete;
    TInotifyWatch& operator=(const TInotifyWatch&) = delete;

    bool Present(const std::string& port) override;
    void Wait(std::chrono::milliseconds timeout) override;
    void Wake() override;

    // The inotify descriptor, readable when something in a watched folder changes.
    TPortWatchWakeups Wakeups() const override { return {m_inotify, {}}; }
    // Takes the changes that have come without waiting; true when there were any.
    bool TakeEvents() override;

private:
    void AddWatches();
    void Close() noexcept;

    std::vector<std::string> m_paths;
    std::vector<std::filesystem::path> m_folders;
    int m_inotify = -1;
    int m_wake[2] = {-1, -1};
};

// The ports whose nodes and links come and go in `folder` (the window's /dev), whatever they are
// named. Throws lumara::Exception when the system refuses the watch.
std::unique_ptr<TPortWatch> WatchPortFolder(const std::filesystem::path& folder);

}  // namespace lumara
