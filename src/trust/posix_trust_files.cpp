#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OSErrorText.h"
#include "Trust.h"

namespace lumara::trust {
namespace {

class TFd {
public:
    explicit TFd(int fd) : m_fd(fd) {}
    ~TFd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

[[noreturn]] void Fail(int error) {
    if (error == ENOENT) {
        throw ENoSuchFile();
    }
    throw Exception(TrimSystemText(std::strerror(error)));
}

}  // namespace

std::string TrustedKeyFolder() {
    return LUMARA_TRUSTED_KEY_FOLDER;
}

std::string ReadSmallFile(const std::string& path, std::uint64_t maxSize) {
    // What the name leads to is looked at before it is opened (opening a tty raises its DTR),
    // and what was opened again after; without blocking, so that a FIFO put there meanwhile
    // holds nothing up.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        Fail(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw Exception("не обычный файл");
    }
    const TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) {
        Fail(errno);
    }
    if (::fstat(fd.Get(), &st) != 0) {
        Fail(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw Exception("не обычный файл");
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxSize) {
        throw EFileTooLarge("больше " + std::to_string(maxSize) + " байт");
    }
    // One byte more than allowed tells a file that grew since.
    std::string text(static_cast<std::size_t>(maxSize) + 1, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        const ssize_t got = ::read(fd.Get(), text.data() + have, text.size() - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Fail(errno);
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    if (have > maxSize) {
        throw EFileTooLarge("больше " + std::to_string(maxSize) + " байт");
    }
    text.resize(have);
    return text;
}

}  // namespace lumara::trust
