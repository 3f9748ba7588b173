/*
 * Watches the folders of serial port nodes and links with inotify and tells when a port may have
 * come or gone. What changed is not worked out: the events are read and dropped, and it is left to
 * the caller to ask Present. A thread sleeps in Wait, which polls the inotify descriptor and a
 * pipe that Wake writes to; an event loop can follow the descriptor itself and call TakeEvents.
 * Either way, taking events renews the watches, since folders and link targets may have changed.
 */
#include "link/ports/posix_port_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "Exception.h"
#include "OSErrorText.h"
#include "link/serial/posix_port_error.h"

namespace lumara {
namespace {

namespace fs = std::filesystem;

// What in a watched folder can make a port come or go: a node or link made, removed or renamed,
// the folder itself removed or renamed.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string SystemText(int code) {
    return TrimSystemText(std::strerror(code));
}

// Climbs until a folder exists: without /dev/serial, "/dev/serial/by-id" gives "/dev". A path that
// runs out, such as the parent of a bare file name, means the current folder.
fs::path ExistingFolderOf(fs::path folder) {
    std::error_code ec;
    while (!folder.empty() && !fs::is_directory(folder, ec) && folder != folder.root_path()) {
        folder = folder.parent_path();
    }
    return folder.empty() ? fs::path(".") : folder;
}

// Reads everything waiting on a non-blocking descriptor; true when there was anything.
bool Drain(int fd) {
    char buffer[4096];
    bool any = false;
    while (::read(fd, buffer, sizeof buffer) > 0) {
        any = true;
    }
    return any;
}

}  // namespace

TInotifyWatch::TInotifyWatch(const std::vector<std::string>& ports, std::vector<fs::path> folders)
    : m_folders(std::move(folders)) {
    for (const auto& port : ports) {
        m_paths.push_back(DevicePath(port));
    }
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0 || ::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        // errno is kept first, as closing may change it. Close is needed here because the
        // destructor does not run when the constructor throws; descriptors not opened are still -1
        // and are passed over.
        const int code = errno;
        Close();
        throw Exception("Не удалось следить за портами: " + SystemText(code));
    }
    AddWatches();
}

TInotifyWatch::~TInotifyWatch() {
    Close();
}

bool TInotifyWatch::Present(const std::string& port) {
    struct stat status {};
    return ::stat(DevicePath(port).c_str(), &status) == 0;  // a dangling link is no port
}

void TInotifyWatch::Wait(std::chrono::milliseconds timeout) {
    std::array<pollfd, 2> fds{pollfd{m_inotify, POLLIN, 0}, pollfd{m_wake[0], POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) {
        return;  // the time-out, or a signal
    }
    if ((fds[1].revents & POLLIN) != 0) {
        // Emptied so that one Wake, or several together, ends a single Wait.
        Drain(m_wake[0]);
    }
    if ((fds[0].revents & POLLIN) != 0) {
        TakeEvents();
    }
}

bool TInotifyWatch::TakeEvents() {
    if (!Drain(m_inotify)) {
        return false;
    }
    AddWatches();  // a folder may have come, or a link a new target
    return true;
}

void TInotifyWatch::Wake() {
    // The byte stays in the pipe until a Wait reads it, so a Wake between two waits is not lost. A
    // full pipe refuses the byte but is readable already.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
}

void TInotifyWatch::AddWatches() {
    std::set<fs::path> folders;
    for (const auto& folder : m_folders) {
        folders.insert(ExistingFolderOf(folder));
    }
    for (const auto& path : m_paths) {
        folders.insert(ExistingFolderOf(fs::path(path).parent_path()));
        std::error_code ec;
        if (fs::is_symlink(path, ec)) {
            // Only one step of the link is followed; a relative target counts from the link's own
            // folder.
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

void TInotifyWatch::Close() noexcept {
    for (const int fd : {m_inotify, m_wake[0], m_wake[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    m_inotify = m_wake[0] = m_wake[1] = -1;
}

std::unique_ptr<TPortWatch> WatchPorts(const std::vector<std::string>& ports) {
    return std::make_unique<TInotifyWatch>(ports);
}

std::unique_ptr<TPortWatch> WatchPortFolder(const fs::path& folder) {
    return std::make_unique<TInotifyWatch>(std::vector<std::string>{},
                                           std::vector<fs::path>{folder});
}

std::unique_ptr<TPortWatch> WatchPortList() {
    return WatchPortFolder("/dev");
}

}  // namespace lumara
