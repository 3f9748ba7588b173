#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumara::test {

// How a child process ended and what it used.
struct TExit {
    int status = 0;         // exit status, or 128 + the signal that ended it
    double cpuSeconds = 0;  // user + system time
    long maxRssKiB = 0;     // peak resident memory
};

// A child process started from `argv` (argv[0] looked up in PATH when it has no "/"), its stdin
// /dev/null and its stdout and stderr written to files. Killed and reaped when the object goes.
class TProcess {
public:
    TProcess(const std::vector<std::string>& argv, std::string outFile,
             std::string errFile = "/dev/null");
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // Waits for the process to end. Status and usage are those of its first Wait; later calls
    // give them again.
    TExit WaitForExit();
    int Wait() { return WaitForExit().status; }
    // Asks the process to end (SIGTERM) and waits for it.
    int Stop();

    std::string Out() const;
    std::string Err() const;
    // The first line the process printed on stdout, waiting for it up to `limit`; throws
    // std::runtime_error when none came.
    std::string FirstLine(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    pid_t m_pid = -1;
    TExit m_exit;
    std::string m_out;
    std::string m_err;
};

// How far process `pid` has read or written `path`, through a descriptor it holds open on it
// (/proc/PID/fdinfo's pos); nothing while it holds none.
std::optional<std::uint64_t> OpenFilePosition(pid_t pid, const std::string& path);

// The lines of a program's output, without their line feeds; a last line without one counts too.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace lumara::test
