/*
 * Runs the four POSIX steps that turn a new master descriptor into a usable pair, failing as one.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumara::devsim {

TPseudoTerminal OpenPseudoTerminal() {
    TPseudoTerminal pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0 ||
        ::ptsname_r(pty.master, name, sizeof name) != 0) {
        // errno is copied first, because the close below may overwrite it before the exception is
        // built.
        const int error = errno;
        if (pty.master >= 0) {
            ::close(pty.master);
        }
        throw std::system_error(error, std::generic_category(), "no pseudo-terminal");
    }
    pty.slavePath = name;
    return pty;
}

}  // namespace lumara::devsim
