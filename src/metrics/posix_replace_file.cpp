#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Exception.h"
#include "MetricsFile.h"
#include "posix_calls.h"

namespace lumara::metrics {

std::string TemporaryName(const std::string& path) {
    return path + "." + std::to_string(::getpid()) + ".tmp";
}

void ReplaceFileText(const std::string& path, std::string_view text) {
    const auto failed = [&](const std::string& why) {
        return Exception("Не удалось записать метрики " + path + ": " + why);
    };
    const std::string temporary = TemporaryName(path);
    // Readable by the exporter, which runs as a user of its own.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        throw failed(ErrnoText(errno));
    }
    const auto giveUp = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return failed(ErrnoText(code));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = PosixCalls().write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw giveUp(errno);
        }
        if (written == 0) {
            throw giveUp(ENOSPC);
        }
        done += static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throw failed(ErrnoText(code));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        throw failed(ErrnoText(code));
    }
}

}  // namespace lumara::metrics
