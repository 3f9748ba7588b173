#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Exception.h"
#include "ImageFile.h"

namespace lumara {

TImageFile TImageFile::Open(const std::string& fileName) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared again right after.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        RaiseLastOSError();
    }
    TImageFile file;
    file.m_handle = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        RaiseLastOSError();
    }
    if (S_ISDIR(st.st_mode)) {
        RaiseOSError(EISDIR);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        RaiseLastOSError();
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

std::size_t TImageFile::Read(char* buffer, std::size_t size) noexcept {
    const int fd = static_cast<int>(m_handle);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

void TImageFile::Close() noexcept {
    if (m_handle != kNone) {
        ::close(static_cast<int>(m_handle));  // also releases the lock
        m_handle = kNone;
    }
}

}  // namespace lumara
