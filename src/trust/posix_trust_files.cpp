#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OSErrorText.h"
#include "Trust.h"
#include "TrustFiles.h"

namespace lumara::trust {
namespace {

[[noreturn]] void Fail(int error) {
    if (error == ENOENT) {
        throw ENoSuchFile();
    }
    throw Exception(TrimSystemText(std::strerror(error)));
}

// The file through its descriptor, closed with it.
struct TFdFile final : TOpenFile {
    explicit TFdFile(int descriptor) : fd(descriptor) {}
    ~TFdFile() override {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    TFdFile(const TFdFile&) = delete;
    TFdFile& operator=(const TFdFile&) = delete;

    std::uint64_t Size() const override { return size; }
    std::size_t Read(char* into, std::size_t count) override {
        for (;;) {
            const ssize_t got = ::read(fd, into, count);
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                Fail(errno);
            }
        }
    }

    int fd;
    std::uint64_t size = 0;
};

}  // namespace

std::string TrustedKeyFolder() {
    return LUMARA_TRUSTED_KEY_FOLDER;
}

std::unique_ptr<TOpenFile> OpenRegularFile(const std::string& path) {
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
    // The reason is taken at once: the allocation below may change errno.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        Fail(errno);
    }
    auto file = std::make_unique<TFdFile>(descriptor);
    if (::fstat(file->fd, &st) != 0) {
        Fail(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw Exception("не обычный файл");
    }
    file->size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

}  // namespace lumara::trust
