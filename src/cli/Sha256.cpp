#include "Sha256.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumara::cli {

void TSha256::Update(std::string_view text) noexcept {
    Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// One piece at a time: Add hands a piece over once the thread is done with the one before, so the
// thread hashes a piece while its reader goes on with the next, and no byte is copied.
struct TBackgroundSha256::TQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::span<const char> waiting;
    bool hasWaiting = false;
    bool hashing = false;
    bool closed = false;
    TSha256 hash;
    std::thread thread;

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return closed || hasWaiting; });
            if (!hasWaiting) {
                return;
            }
            const std::span<const char> piece = waiting;
            hasWaiting = false;
            hashing = true;
            lock.unlock();
            hash.Update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
            lock.lock();
            hashing = false;
            changed.notify_all();
        }
    }

    // Waits, with the lock held, until the thread is done with every piece given.
    void WaitUntilDone(std::unique_lock<std::mutex>& lock) {
        changed.wait(lock, [&] { return !hasWaiting && !hashing; });
    }

    void Close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }
};

TBackgroundSha256::TBackgroundSha256() : m_queue(std::make_unique<TQueue>()) {
    m_queue->thread = std::thread([queue = m_queue.get()] { queue->Run(); });
}

TBackgroundSha256::~TBackgroundSha256() {
    m_queue->Close();
}

void TBackgroundSha256::Add(std::span<const char> bytes) {
    TQueue& q = *m_queue;
    std::unique_lock lock(q.mutex);
    q.WaitUntilDone(lock);
    if (bytes.empty()) {
        return;
    }
    q.waiting = bytes;
    q.hasWaiting = true;
    q.changed.notify_all();
}

TSha256Digest TBackgroundSha256::Finish() {
    m_queue->Close();
    return m_queue->hash.Finish();
}

std::string HexDigest(const TSha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace lumara::cli
