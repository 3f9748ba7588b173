#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <thread>

#include "Exception.h"
#include "Report.h"
#include "posix_calls.h"

namespace lumara::cli {
namespace {

constexpr auto kTurnLook = std::chrono::milliseconds(5);

// The turn of a program appending to a report: an open-file-description lock (F_OFD_SETLK) on
// kReportTurnByte, which NFS passes on to its server. Its owner is the open file, so that two
// TReportFile objects of one program wait for each other as two programs do, and closing another
// descriptor of the same file does not drop it. A file system that cannot lock at all, and a
// report that is not a file (a pipe), go on without a turn: there is nobody to tell apart.
class TAppendTurn {
public:
    // Takes the turn; false when another holder kept it for all of `wait`.
    bool Take(int fd, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (Lock(fd, F_WRLCK) == 0) {
                m_fd = fd;
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EACCES) {
                return true;  // ENOLCK, EINVAL, EOPNOTSUPP: no locks here
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(kTurnLook);
        }
    }
    ~TAppendTurn() {
        if (m_fd >= 0) {
            Lock(m_fd, F_UNLCK);
        }
    }

private:
    static int Lock(int fd, short type) {
        struct flock byte {};
        byte.l_type = type;
        byte.l_whence = SEEK_SET;
        byte.l_start = static_cast<off_t>(kReportTurnByte);
        byte.l_len = 1;
        return ::fcntl(fd, F_OFD_SETLK, &byte);
    }

    int m_fd = -1;
};

// Whether the file ends with anything but a line feed; false for an empty file, and when that
// cannot be read.
bool EndsInsideALine(int fd, off_t size) {
    if (size <= 0) {
        return false;
    }
    char last = '\n';
    ssize_t got = -1;
    do {
        got = ::pread(fd, &last, 1, size - 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 && last != '\n';
}

// Refuses a report that is not a file, a FIFO or a folder (the open says why a folder will not
// do): a terminal or a serial port takes no records, and opening it raises its DTR.
void CheckReportKind(const std::string& path, mode_t mode) {
    if (const std::string kind = OtherNodeKind(mode); !kind.empty()) {
        throw Exception("Не удалось открыть отчёт " + path + ": не файл, а " + kind);
    }
}

}  // namespace

TReportFile::TReportFile(const std::string& path, std::chrono::milliseconds turnWait)
    : m_path(path), m_turnWait(turnWait) {
    // What the name leads to is looked at before it is opened. A file is opened for reading too,
    // so that an append can see how the file ends. A pipe (a collector reading the records) is
    // opened for writing only: opening a FIFO for reading would make it never wait for its reader.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        CheckReportKind(path, st.st_mode);
    }
    const bool special = exists && !S_ISREG(st.st_mode);
    constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY;
    int fd = special ? -1 : ::open(path.c_str(), O_RDWR | kFlags, 0644);
    m_endReadable = fd >= 0;
    if (fd < 0) {
        fd = ::open(path.c_str(), O_WRONLY | kFlags, 0644);  // also a file that we may only write
    }
    if (fd < 0) {
        throw Exception("Не удалось открыть отчёт " + path + ": " + ErrnoText(errno));
    }
    // Looked at again on what was opened: the name may lead elsewhere since.
    try {
        if (::fstat(fd, &st) == 0) {
            CheckReportKind(path, st.st_mode);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    m_handle = fd;
}

TReportFile::~TReportFile() {
    ::close(static_cast<int>(m_handle));
}

void TReportFile::Append(std::string_view line) {
    const int fd = static_cast<int>(m_handle);
    const auto failed = [&](const std::string& why) {
        return Exception("Не удалось записать отчёт " + m_path + ": " + why);
    };
    std::lock_guard lock(m_mutex);
    struct stat st {};
    const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    TAppendTurn turn;
    if (file && !turn.Take(fd, m_turnWait)) {
        throw failed(TurnNotHadText(m_turnWait));
    }
    // With the turn the end stays where it is until this append is done.
    off_t start = 0;
    std::string text;
    if (file && ::fstat(fd, &st) == 0) {
        start = st.st_size;
        if (m_endReadable && EndsInsideALine(fd, start)) {
            text = "\n";  // what an append before left unfinished stays a line of its own
        }
    }
    text += line;
    ssize_t written = -1;
    do {
        written = PosixCalls().write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        throw failed(ErrnoText(errno));
    }
    if (static_cast<std::size_t>(written) != text.size()) {
        // A full disk or a file size limit: the piece written is taken back, so that the file
        // does not keep half a record, unless another program wrote after it meanwhile.
        if (file && written > 0 && ::fstat(fd, &st) == 0 && st.st_size == start + written) {
            [[maybe_unused]] const int ignored = ::ftruncate(fd, start);
        }
        throw failed("записано " + std::to_string(written) + " байт из " +
                     std::to_string(text.size()));
    }
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        // EINVAL, EROFS: a pipe or a special file, which has nothing to flush.
        throw failed(ErrnoText(errno));
    }
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::string AbsoluteFilePath(const std::string& file) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(file, ec);
    return ec ? file : path.string();
}

}  // namespace lumara::cli
