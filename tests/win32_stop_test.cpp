// lumara-flash's console handler on Windows: Ctrl+C and Ctrl+Break only ask the runs to stop; a
// closed console, a log-off and a shutdown, after which Windows ends the process as soon as the
// handler returns, hold it until the runs have ended, or nearly as long as Windows waits.
//
// The stop request is the program's one and only: the cases run in this order in one process.

#include "win32_interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Interrupt.h"

namespace lumara::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The handler on a thread of its own, as the system calls it.
std::future<BOOL> Deliver(DWORD event) {
    return std::async(std::launch::async, [event] { return OnConsoleEvent(event); });
}

TEST(ConsoleEventTest, EventsOfNoInterestArePassedOn) {
    InstallStopHandlers();
    EXPECT_EQ(OnConsoleEvent(7), FALSE);  // an event Windows may add
    EXPECT_EQ(StopRequested(), 0);
}

TEST(ConsoleEventTest, ShutdownIsHeldAtMostAsLongAsWindowsWaits) {
    // No run ends here: the handler lets the process go a little before Windows would end it.
    const auto start = Clock::now();
    std::future<BOOL> handled = Deliver(CTRL_SHUTDOWN_EVENT);
    ASSERT_EQ(handled.wait_for(10s), std::future_status::ready) << "held past Windows' limit";
    const auto held = Clock::now() - start;
    EXPECT_EQ(handled.get(), TRUE);
    EXPECT_EQ(StopRequested(), kStopTerminate);
    EXPECT_GE(held, std::chrono::milliseconds(kHoldForRunsMs) - 100ms);
    EXPECT_LT(held, 5s) << "Windows ends the process after 5 s";
}

TEST(ConsoleEventTest, ClosedConsoleIsHeldUntilTheRunsHaveEnded) {
    std::future<BOOL> handled = Deliver(CTRL_CLOSE_EVENT);
    // The runs are still stopping: the process is held.
    EXPECT_EQ(handled.wait_for(1s), std::future_status::timeout);
    EXPECT_EQ(StopRequested(), kStopTerminate);
    RunsEnded();
    ASSERT_EQ(handled.wait_for(2s), std::future_status::ready) << "not let go once the runs ended";
    EXPECT_EQ(handled.get(), TRUE);
}

TEST(ConsoleEventTest, LogOffAfterTheRunsHaveEndedIsNotHeld) {
    std::future<BOOL> handled = Deliver(CTRL_LOGOFF_EVENT);
    ASSERT_EQ(handled.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(handled.get(), TRUE);
}

TEST(ConsoleEventTest, CtrlCAndCtrlBreakAreTakenAndNotHeld) {
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        EXPECT_EQ(OnConsoleEvent(event), TRUE) << event;
    }
    EXPECT_EQ(StopRequested(), kStopTerminate) << "the first request wins";
}

}  // namespace
}  // namespace lumara::cli
