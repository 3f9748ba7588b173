/*
 * Holds an exclusive lock on one byte of a file from construction until Release or destruction,
 * creating the file when it is absent. A lock that cannot be had at once makes the constructor
 * throw.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "FileLock.h"

namespace lumara::test {
namespace {

int LockByte(int fd, std::uint64_t offset, short type) {
    struct flock byte {};
    byte.l_type = type;
    byte.l_whence = SEEK_SET;
    byte.l_start = static_cast<off_t>(offset);
    byte.l_len = 1;
    // An open-file-description lock belongs to this open, so it conflicts even with other opens in
    // the same process.
    return ::fcntl(fd, F_OFD_SETLK, &byte);
}

}  // namespace

THeldByte::THeldByte(const std::string& path, std::uint64_t offset) : m_offset(offset) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    }
    if (LockByte(fd, offset, F_WRLCK) != 0) {
        // Saved first, as close may overwrite errno.
        const int code = errno;
        ::close(fd);
        throw std::runtime_error("lock " + path + ": " + std::strerror(code));
    }
    m_handle = fd;
}

THeldByte::~THeldByte() {
    Release();
}

void THeldByte::Release() {
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));  // also drops the lock
        m_handle = -1;
    }
}

}  // namespace lumara::test
