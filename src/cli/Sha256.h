#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumara::cli {

using TSha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of bytes given piece by piece, computed by a well-kept implementation: Nettle on Linux,
// the system's CNG (BCrypt) on Windows.
class TSha256 {
public:
    // Throws std::runtime_error when the platform cannot give a SHA-256 hash.
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    // Adds bytes to the hashed text. Never throws: a failure of the platform shows at Finish.
    void Update(std::span<const std::uint8_t> bytes) noexcept;
    void Update(std::string_view text) noexcept;
    // The digest of everything given so far; nothing may be added after it. Throws
    // std::runtime_error when the platform failed at any step.
    TSha256Digest Finish();

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

// SHA-256 computed on a thread of its own, so that hashing a file costs its reader no more than a
// copy of each piece: the pieces wait in a short queue (a few hundred KiB at most; Add waits
// while it is full).
class TBackgroundSha256 {
public:
    TBackgroundSha256();
    // Waits for the thread; the digest is then lost.
    ~TBackgroundSha256();
    TBackgroundSha256(const TBackgroundSha256&) = delete;
    TBackgroundSha256& operator=(const TBackgroundSha256&) = delete;

    // Copies the bytes into the queue.
    void Add(std::span<const char> bytes);
    // The digest of everything added, once the thread has hashed it. Throws as TSha256::Finish.
    TSha256Digest Finish();

private:
    struct TQueue;
    std::unique_ptr<TQueue> m_queue;
};

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string HexDigest(const TSha256Digest& digest);

}  // namespace lumara::cli
