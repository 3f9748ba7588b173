#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "Terminal.h"

namespace lumara::cli {
namespace {

// Set when the terminal was resized: the width is read again at the next look.
std::atomic<bool> g_resized{true};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

extern "C" void OnResize(int) {
    g_resized = true;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

bool StdoutReaderGone() {
    static const bool pipe = [] {
        struct stat status {};
        return ::fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
    }();
    if (!pipe) {
        return false;
    }
    // The writing end of a pipe without a reader polls as an error.
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, 0) > 0 && (out.revents & POLLERR) != 0;
}

bool WriteFailedForGoneReader() {
    return errno == EPIPE;
}

bool PrepareTerminal() {
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a resize ends no wait and no read of the runs
    ::sigaction(SIGWINCH, &action, nullptr);
    return true;
}

void RestoreTerminal() noexcept {
    // Nothing of the terminal's settings was changed.
}

std::size_t StderrColumns() {
    static std::atomic<std::size_t> columns{0};
    if (g_resized.exchange(false)) {
        winsize size{};
        columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    }
    return columns;
}

}  // namespace lumara::cli
