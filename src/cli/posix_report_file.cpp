#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "Exception.h"
#include "OSErrorText.h"
#include "Report.h"

namespace lumara::cli {
namespace {

std::string SystemText(int code) {
    return TrimSystemText(std::strerror(code));
}

}  // namespace

TReportFile::TReportFile(const std::string& path) : m_path(path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw Exception("Не удалось открыть отчёт " + path + ": " + SystemText(errno));
    }
    m_handle = fd;
}

TReportFile::~TReportFile() {
    ::close(static_cast<int>(m_handle));
}

void TReportFile::Append(std::string_view line) {
    const int fd = static_cast<int>(m_handle);
    // One write: the kernel appends it whole at the end of the file, whoever else appends.
    ssize_t written = -1;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        throw Exception("Не удалось записать отчёт " + m_path + ": " + SystemText(errno));
    }
    if (static_cast<std::size_t>(written) != line.size()) {
        throw Exception("Не удалось записать отчёт " + m_path + ": записано " +
                        std::to_string(written) + " байт из " + std::to_string(line.size()));
    }
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        // EINVAL, EROFS: a pipe or a special file, which has nothing to flush.
        throw Exception("Не удалось записать отчёт " + m_path + ": " + SystemText(errno));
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
