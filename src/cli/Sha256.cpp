#include "Sha256.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lumara::cli {

void TSha256::Update(std::string_view text) noexcept {
    Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

struct TBackgroundSha256::TQueue {
    static constexpr std::size_t kMaxWaiting = 1;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<char>> waiting;
    std::vector<std::vector<char>> spare;  // hashed pieces' buffers, used again
    bool closed = false;
    TSha256 hash;
    std::thread thread;

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return closed || !waiting.empty(); });
            if (waiting.empty()) {
                return;
            }
            std::vector<char> piece = std::move(waiting.front());
            waiting.pop_front();
            changed.notify_all();
            lock.unlock();
            hash.Update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
            lock.lock();
            spare.push_back(std::move(piece));
        }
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
    q.changed.wait(lock, [&] { return q.waiting.size() < TQueue::kMaxWaiting; });
    std::vector<char> piece;
    if (!q.spare.empty()) {
        piece = std::move(q.spare.back());
        q.spare.pop_back();
    }
    lock.unlock();
    piece.assign(bytes.begin(), bytes.end());  // the copy outside the lock
    lock.lock();
    q.waiting.push_back(std::move(piece));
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
