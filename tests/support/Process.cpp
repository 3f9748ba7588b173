/*
 * Starts a child with posix_spawnp, its output going to files, and reaps it with wait4, which
 * gives status, CPU time and peak memory together. The methods share m_pid: positive from the
 * start until the child is reaped, then -1, so that no later Stop or destructor signals a pid the
 * kernel may have reused. Output is read back from the files, while the child runs or after it.
 * Two free functions split such text into lines and find a process's offset in a file through
 * /proc.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "Files.h"

extern char** environ;

namespace lumara::test {

TProcess::TProcess(const std::vector<std::string>& argv, std::string outFile, std::string errFile)
    : m_out(std::move(outFile)), m_err(std::move(errFile)) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        // Pointers into argv's own strings, which outlive the spawn call. argv must hold at least
        // the program, as args[0] names it.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Returns the error number itself instead of setting errno.
    const int rc = ::posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);  // on every path, also when the start failed
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

TProcess::~TProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        WaitForExit();
    }
}

TExit TProcess::WaitForExit() {
    if (m_pid <= 0) {
        return m_exit;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    // Exit status 3 gives 3; death by SIGKILL (9) gives 137.
    m_exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_exit.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m_exit.maxRssKiB = usage.ru_maxrss;
    return m_exit;
}

int TProcess::Stop() {
    // A child already reaped gets no signal and its kept status is returned. One that ignores
    // SIGTERM blocks the wait without limit.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
    }
    return Wait();
}

std::string TProcess::Out() const {
    return ReadWholeFile(m_out);
}

std::string TProcess::Err() const {
    return ReadWholeFile(m_err);
}

std::string TProcess::FirstLine(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = Out();
        const auto end = text.find('\n');
        // Only a line with its line feed counts, so a half-written one is never returned.
        if (end != std::string::npos) {
            return text.substr(0, end);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("no output from the child process");
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", and empty text no line.
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

std::optional<std::uint64_t> OpenFilePosition(pid_t pid, const std::string& path) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    const auto wanted = std::filesystem::weakly_canonical(path, error);
    for (const auto& fd : std::filesystem::directory_iterator(proc / "fd", error)) {
        std::error_code unreadable;
        // A descriptor closed since the listing fails to read and is skipped.
        if (std::filesystem::read_symlink(fd.path(), unreadable) != wanted || unreadable) {
            continue;
        }
        std::ifstream info(proc / "fdinfo" / fd.path().filename());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("pos:", 0) == 0) {
                // The tab after "pos:" is left in; stoull skips leading white space.
                return std::stoull(line.substr(4));
            }
        }
    }
    return std::nullopt;
}

}  // namespace lumara::test
