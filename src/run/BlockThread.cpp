/*
 * Hands blocks one at a time to a worker thread, started at the first block and reused after it.
 * The caller passes a job under the mutex by clearing m_done, then handles window events until the
 * worker sets m_done again. What the job threw travels back in m_error and is rethrown on the
 * caller's thread.
 */
#include "BlockThread.h"

#include <system_error>
#include <utility>

namespace lumara {

TBlockThread::~TBlockThread() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void TBlockThread::RunElsewhere(std::function<void()> transfer) {
    if (!m_tried) {
        m_tried = true;
        try {
            m_thread = std::thread([this] { Serve(); });
        } catch (const std::system_error&) {
            // No thread to be had (the system's resources exhausted): the blocks go as they
            // would without a window, which then waits between blocks.
        }
    }
    if (!m_thread.joinable()) {
        transfer();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_job = std::move(transfer);
        m_done = false;
        m_error = nullptr;
    }
    m_changed.notify_all();
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_done) {
                break;
            }
        }
        m_pump->HandleEvents();
    }
    if (m_error) {
        std::rethrow_exception(std::exchange(m_error, nullptr));
    }
}

void TBlockThread::Serve() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The predicate also catches a job posted before this wait began. A pending job goes ahead
        // of m_quit, so the destructor's join waits for it to finish.
        m_changed.wait(lock, [this] { return m_quit || !m_done; });
        if (!m_done) {
            std::function<void()> job = std::move(m_job);
            lock.unlock();
            std::exception_ptr error;
            try {
                job();
            } catch (...) {
                error = std::current_exception();
            }
            // Destroys the job's captures before m_done lets the caller go on.
            job = nullptr;
            lock.lock();
            m_error = error;
            m_done = true;
            m_pump->Wake();
            continue;
        }
        return;  // asked to quit with no block under way
    }
}

}  // namespace lumara
