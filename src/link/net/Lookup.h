#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace lumara {

// Runs `lookup` (a host name's resolution, which the system bounds by nothing: a resolver that
// does not answer holds it for as long as it likes) on a thread of its own and waits for it until
// `until`. Returns its result, or nothing when it took longer: the thread is then left to end by
// itself, and `drop` frees what it gives then. Where no thread can be started, `lookup` runs here.
template <typename Result>
std::optional<Result> LookUpWithin(std::chrono::steady_clock::time_point until,
                                   std::function<Result()> lookup,
                                   std::function<void(Result&)> drop) {
    struct TShared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
        bool abandoned = false;
    };
    const auto shared = std::make_shared<TShared>();
    try {
        std::thread([shared, lookup, drop] {
            Result result = lookup();
            std::lock_guard lock(shared->mutex);
            if (shared->abandoned) {
                drop(result);
                return;
            }
            shared->result = std::move(result);
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return lookup();
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_until(lock, until, [&] { return shared->result.has_value(); })) {
        shared->abandoned = true;
        return std::nullopt;
    }
    return std::move(shared->result);
}

}  // namespace lumara
