#pragma once

#include "win32_api.h"

#include <functional>

namespace lumara::test {

// Runs functions on the thread that made it, the window's, from any thread: a window's blocks go on
// a thread of their own, and what a test does "at each block" (look at the window, click it) is
// done where the window lives. The window's thread takes the call as it takes messages sent from
// other threads, in its message pump.
class TOnWindowThread {
public:
    TOnWindowThread();
    ~TOnWindowThread();
    TOnWindowThread(const TOnWindowThread&) = delete;
    TOnWindowThread& operator=(const TOnWindowThread&) = delete;

    // Runs `action` there and returns when it has run.
    void Run(const std::function<void()>& action) const;
    // `action` wrapped so that it runs there, wherever it is called.
    std::function<void()> Wrap(std::function<void()> action) const;

private:
    HWND m_window = nullptr;
};

}  // namespace lumara::test
