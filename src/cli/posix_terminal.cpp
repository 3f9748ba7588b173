#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Terminal.h"

namespace lumara::cli {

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

bool PrepareTerminal() {
    return true;
}

}  // namespace lumara::cli
