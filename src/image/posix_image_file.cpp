#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Exception.h"
#include "ImageFile.h"
#include "posix_calls.h"

namespace lumara {
namespace {

// Lets through a regular file and a FIFO; refuses a folder with the system's error, and anything
// else (a device, a socket) with ENotAFile.
void CheckKind(const std::string& fileName, mode_t mode) {
    if (S_ISREG(mode) || S_ISFIFO(mode)) {
        return;
    }
    if (S_ISDIR(mode)) {
        RaiseOSError(EISDIR);
    }
    throw ENotAFile(fileName, OtherNodeKind(mode));
}

}  // namespace

TImageFile TImageFile::Open(const std::string& fileName) {
    // What the name leads to is looked at before it is opened: opening a tty raises its DTR. A
    // name that cannot be looked up is left to the open, which reports why.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0) {
        CheckKind(fileName, st.st_mode);
    }
    // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared again right after.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        RaiseLastOSError();
    }
    TImageFile file;
    file.m_handle = fd;
    if (::fstat(fd, &st) != 0) {
        RaiseLastOSError();
    }
    // Looked at again on what was opened: the name may lead elsewhere since.
    CheckKind(fileName, st.st_mode);
    if (!LockExclusive(fd)) {
        RaiseOSError(EWOULDBLOCK);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        RaiseLastOSError();
    }
    return file;
}

std::uint64_t TImageFile::Measure() {
    const int fd = static_cast<int>(m_handle);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        RaiseLastOSError();
    }
    return static_cast<std::uint64_t>(end);
}

std::size_t TImageFile::Read(char* buffer, std::size_t size, int& error) noexcept {
    const int fd = static_cast<int>(m_handle);
    std::size_t done = 0;
    error = 0;
    while (done < size) {
        const ssize_t got = PosixCalls().read(fd, buffer + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            error = got < 0 ? errno : 0;
            break;
        }
    }
    return done;
}

std::string TImageFile::ErrorText(int code) {
    return ErrnoText(code);
}

void TImageFile::Close() noexcept {
    if (m_handle != kNone) {
        ::close(static_cast<int>(m_handle));  // also releases the lock
        m_handle = kNone;
    }
}

}  // namespace lumara
