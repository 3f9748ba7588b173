#pragma once

#include <string>

#include "Exception.h"

namespace lumara::cli {

// Exit statuses of a lumara-flash stopped from outside, as a shell reports a program killed by
// the signal: 128 + its number.
enum StopStatus : int {
    // Not from outside: the system could not start another port's thread (resources exhausted);
    // the runs under way stop as on Ctrl+C, and the program ends as a failed run does.
    kStopNoThread = 1,
    kStopHangUp = 129,        // SIGHUP: the terminal went away
    kStopInterrupt = 130,     // SIGINT: Ctrl+C (Ctrl+Break on Windows)
    kStopClosedOutput = 141,  // stdout is a pipe whose reader has gone (SIGPIPE is ignored)
    kStopTerminate = 143,     // SIGTERM; on Windows a closed console, a log-off or a shutdown
};

// Catches the requests to stop (Ctrl+C, SIGTERM, SIGHUP; on Windows the console's Ctrl+C and
// Ctrl+Break, and its closing, a log-off and a shutdown) so that none of them kills the program in
// the middle of a block: each only notes the request, and the runs stop at their next block
// boundary. SIGPIPE is ignored: a closed stdout shows as a failed write (see TConsole) and becomes
// a stop request too. Call once, early.
void InstallStopHandlers();

// Says that the runs have ended and everything is written: the program is about to end. On
// Windows a closed console, a log-off or a shutdown ends the process as soon as its handler
// returns, so the handler holds it until this is said (or Windows' limit is near). Called once,
// as the program ends.
void RunsEnded() noexcept;

// Notes a request to stop; the first one wins. Safe in a signal handler and on any thread.
void RequestStop(StopStatus status) noexcept;

// 0 while nobody has asked the program to stop, else the status it should exit with.
int StopRequested() noexcept;

// Forgets the request to stop, so that a test can run a session that stops after another in one
// process. The program itself never takes a request back.
void ForgetStopRequest() noexcept;

// What asked the program to stop, in the words of its system: "Ctrl+C (SIGINT)" on Linux,
// "Ctrl+C" on Windows.
std::string StopReason(int status);

// The run's error when it stops on request: "загрузка прервана: Ctrl+C (SIGINT)".
class EInterrupted : public Exception {
public:
    explicit EInterrupted(int status);
};

// Throws EInterrupted when a stop has been requested.
void ThrowIfStopRequested();

}  // namespace lumara::cli
