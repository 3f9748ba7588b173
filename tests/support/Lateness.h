#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace lumara::test {

// How late this machine runs a thread that asks to wake: a thread of its own sleeps 2 ms at a time
// and keeps the longest it overslept. A window's pause measured on a loaded machine includes
// lateness of this kind, which is not the window's; a bound on such a pause allows for it.
class TLateness {
public:
    TLateness();
    ~TLateness();
    TLateness(const TLateness&) = delete;
    TLateness& operator=(const TLateness&) = delete;

    // Ends the watch (the destructor does too).
    void Stop();
    // The longest a 2 ms sleep overslept so far, in seconds.
    double LongestSeconds() const;

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::chrono::steady_clock::duration> m_longest{};
    std::thread m_thread;
};

}  // namespace lumara::test
