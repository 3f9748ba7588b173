#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "Upload.h"

namespace lumara {

// Runs an upload's blocks, one at a time, on a thread of its own while the thread that hands them
// over handles its window's events through a TEventPump: a block in flight never waits on the
// window. Where the system cannot start the thread, each block runs on the calling thread.
class TBlockThread {
public:
    // Without a pump every block runs on the calling thread.
    explicit TBlockThread(TEventPump* pump) : m_pump(pump) {}
    // Waits for a block still under way (only an exception from the pump leaves one), then ends
    // the thread.
    ~TBlockThread();
    TBlockThread(const TBlockThread&) = delete;
    TBlockThread& operator=(const TBlockThread&) = delete;

    // Runs `transfer` to its end, handling the window's events meanwhile, and throws what it threw.
    // `transfer` may run on another thread: it holds what it needs by value or refers to what
    // outlives this object. Without a pump it is called here, as it is.
    template <typename Transfer>
    void Run(Transfer&& transfer) {
        if (m_pump == nullptr) {
            transfer();
            return;
        }
        RunElsewhere(std::function<void()>(std::forward<Transfer>(transfer)));
    }

    // Whether blocks go on a thread of their own (tests).
    bool Threaded() const { return m_thread.joinable(); }

private:
    void RunElsewhere(std::function<void()> transfer);
    void Serve();

    TEventPump* m_pump;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_job;  // the block to run; empty once it has ended
    bool m_done = true;
    bool m_quit = false;
    std::exception_ptr m_error;
    std::thread m_thread;
    bool m_tried = false;  // whether starting the thread was tried
};

}  // namespace lumara
