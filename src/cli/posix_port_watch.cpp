#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "Exception.h"
#include "OSErrorText.h"
#include "Station.h"
#include "posix_port_error.h"

namespace lumara::cli {
namespace {

namespace fs = std::filesystem;

// What in a watched folder can make a port come or go: a node or link made, removed or renamed,
// the folder itself removed or renamed.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string SystemText(int code) {
    return TrimSystemText(std::strerror(code));
}

// The ports' nodes and links are watched through the folders they are in. A port's folder that
// does not exist yet (/dev/serial/by-id before the first adapter) is watched through the nearest
// folder above it that does; a link is watched in its own folder and in its target's, so that a
// link whose device comes later is seen too.
class TInotifyWatch final : public TPortWatch {
public:
    explicit TInotifyWatch(const std::vector<std::string>& ports) {
        for (const auto& port : ports) {
            m_paths.push_back(DevicePath(port));
        }
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify < 0 || ::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
            const int code = errno;
            Close();
            throw Exception("Не удалось следить за портами: " + SystemText(code));
        }
        AddWatches();
    }
    ~TInotifyWatch() override { Close(); }

    bool Present(const std::string& port) override {
        struct stat status {};
        return ::stat(DevicePath(port).c_str(), &status) == 0;  // a dangling link is no port
    }

    void Wait(std::chrono::milliseconds timeout) override {
        std::array<pollfd, 2> fds{pollfd{m_inotify, POLLIN, 0}, pollfd{m_wake[0], POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) {
            return;  // the time-out, or a signal
        }
        char buffer[4096];
        if ((fds[1].revents & POLLIN) != 0) {
            while (::read(m_wake[0], buffer, sizeof buffer) > 0) {
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            while (::read(m_inotify, buffer, sizeof buffer) > 0) {
            }
            AddWatches();  // a folder may have come, or a link a new target
        }
    }

    void Wake() override {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
    }

private:
    void AddWatches() {
        std::set<fs::path> folders;
        for (const auto& path : m_paths) {
            folders.insert(ExistingFolderOf(fs::path(path).parent_path()));
            std::error_code ec;
            if (fs::is_symlink(path, ec)) {
                fs::path target = fs::read_symlink(path, ec);
                if (!ec) {
                    if (target.is_relative()) {
                        target = fs::path(path).parent_path() / target;
                    }
                    folders.insert(ExistingFolderOf(target.lexically_normal().parent_path()));
                }
            }
        }
        for (const auto& folder : folders) {
            // The same folder again gives the watch it has: nothing is added twice.
            ::inotify_add_watch(m_inotify, folder.c_str(), kEvents);
        }
    }

    static fs::path ExistingFolderOf(fs::path folder) {
        std::error_code ec;
        while (!folder.empty() && !fs::is_directory(folder, ec) && folder != folder.root_path()) {
            folder = folder.parent_path();
        }
        return folder.empty() ? fs::path(".") : folder;
    }

    void Close() noexcept {
        for (const int fd : {m_inotify, m_wake[0], m_wake[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        m_inotify = m_wake[0] = m_wake[1] = -1;
    }

    std::vector<std::string> m_paths;
    int m_inotify = -1;
    int m_wake[2] = {-1, -1};
};

}  // namespace

std::unique_ptr<TPortWatch> WatchPorts(const std::vector<std::string>& ports) {
    return std::make_unique<TInotifyWatch>(ports);
}

}  // namespace lumara::cli
