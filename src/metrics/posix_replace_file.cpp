#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Exception.h"
#include "MetricsFile.h"
#include "posix_calls.h"

namespace lumara::metrics {

std::string TemporaryName(const std::string& path) {
    return path + "." + std::to_string(::getpid()) + ".tmp";
}

void RemoveStaleTemporaries(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* const dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;  // the write that follows says why the folder will not do
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (IsTemporaryOf(base, entry->d_name)) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

TMetricsLock::TMetricsLock(const std::string& path) : m_handle(-1) {
    const std::string name = LockName(path);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        throw Exception("Не удалось записать метрики " + path + ": " + ErrnoText(errno));
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int locked = 0;
    do {
        locked = ::fcntl(fd, F_OFD_SETLK, &whole);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && (errno == EAGAIN || errno == EACCES)) {
        ::close(fd);
        throw Exception("Файл метрик " + path + " уже пишет другой lumara-flash (занят замок " +
                        name + "): у каждого файла метрик один писатель");
    }
    // ENOLCK, EINVAL, EOPNOTSUPP: no locks on this file system; the file is written without one.
    m_handle = fd;
}

TMetricsLock::~TMetricsLock() {
    ::close(static_cast<int>(m_handle));  // the lock goes with its open file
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
    // Readable by the exporter also when the program runs with a umask of 077 (a service's
    // UMask=0077), which open's mode does not override.
    if (::fchmod(fd, 0644) != 0) {
        throw giveUp(errno);
    }
    // On the disk before it is renamed: after a power cut the file is the old one or the new one,
    // never an empty one.
    if (::fsync(fd) != 0) {
        throw giveUp(errno);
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
