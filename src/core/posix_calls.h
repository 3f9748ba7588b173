#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>

namespace lumara {

// System calls whose failures the POSIX code handles, but which a local file system and a
// pseudo-terminal seldom or never let fail (a write cut short by a full disk, a driver's POLLERR).
// The program makes them through this table; tests put functions of their own into it to produce
// those failures.
struct TPosixCalls {
    int (*flock)(int fd, int operation);
    int (*tcsetattr)(int fd, int actions, const termios* settings);
    ssize_t (*write)(int fd, const void* bytes, std::size_t size);
    int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
    ssize_t (*read)(int fd, void* bytes, std::size_t size);
};

// The table in use: the system's own functions unless a test has changed it.
TPosixCalls& PosixCalls();

// Takes an exclusive advisory lock (flock) on `fd` without waiting. Returns false only when
// another holder has it (EWOULDBLOCK). Returns true when the lock is taken, and also when the file
// system cannot lock at all: NFS emulates flock with fcntl locks, which need a descriptor open for
// writing (EBADF on a read-only one), and some file systems have no locks (ENOLCK, EOPNOTSUPP).
// No holder can be told apart there, so the caller goes on without the lock.
bool LockExclusive(int fd);

// What a node that is neither a file, a folder nor a FIFO is, as messages name it:
// "символьное устройство", "блочное устройство", "сокет"; empty for anything else.
std::string OtherNodeKind(mode_t mode);

// The system's text for an errno value, without trailing blanks, line breaks and full stops.
// Safe on any thread (strerror is not: lumara-flash builds error texts on one thread per port).
std::string ErrnoText(int code);

}  // namespace lumara
