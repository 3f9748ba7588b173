#include "posix_calls.h"

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace lumara {

TPosixCalls& PosixCalls() {
    static TPosixCalls calls{::flock, ::tcsetattr, ::write, ::poll, ::read};
    return calls;
}

std::string OtherNodeKind(mode_t mode) {
    return S_ISCHR(mode)    ? "символьное устройство"
           : S_ISBLK(mode)  ? "блочное устройство"
           : S_ISSOCK(mode) ? "сокет"
                            : "";
}

bool LockExclusive(int fd) {
    for (;;) {
        if (PosixCalls().flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            // A signal interrupted the call, which tells nothing about the lock.
            continue;
        }
        return errno != EWOULDBLOCK;
    }
}

}  // namespace lumara
