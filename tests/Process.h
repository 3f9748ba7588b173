/*
 * Starts a program with its output sent to two files, which can be read back while it runs or
 * after it has ended. The constructor starts the child, FirstLine waits until it has printed a
 * line, and Wait or Stop collects its exit status. m_pid ties these together: it is positive while
 * a child is still to be collected and -1 afterwards, and the destructor kills and collects a
 * child nobody waited for.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumara::test {

// A child process whose stdout and stderr go to files.
class TProcess {
public:
    TProcess(std::vector<std::string> argv, const std::string& outFile, const std::string& errFile)
        : m_out(outFile), m_err(errFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // O_TRUNC empties a file left by an earlier child, so FirstLine can't take an old line for
        // a new one.
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> args;
        for (auto& a : argv) {
            // These pointers lead into the strings of argv, which must stay unchanged until
            // posix_spawn returns.
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself; it does not report through errno.
        if (rc != 0) {
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~TProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    // Exit status, or 128 + signal.
    int Wait() {
        int status = 0;
        // A signal caught by the parent can interrupt the wait, which is then simply repeated.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        // A child ended by SIGTERM (15) gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int Stop() {
        ::kill(m_pid, SIGTERM);
        return Wait();
    }
    std::string Out() const { return Slurp(m_out); }
    std::string Err() const { return Slurp(m_err); }

    // The first line the process printed, waiting for it up to `limit`.
    std::string FirstLine(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = Out();
            const auto end = text.find('\n');
            // Without a line feed the line may be half written, so the file is read again.
            if (end != std::string::npos) {
                return text.substr(0, end);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("no output from the child process");
    }

    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t m_pid = -1;
    std::string m_out;
    std::string m_err;
};

// The lines of a program's output, without their line feeds; a last line without one counts too.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

}  // namespace lumara::test
