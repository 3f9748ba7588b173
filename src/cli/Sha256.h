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

// SHA-256 computed on a thread of its own, so that hashing a file costs its reader next to
// nothing: the thread hashes the reader's own buffer, one piece at a time, while the reader goes on
// with the next.
class TBackgroundSha256 {
public:
    TBackgroundSha256();
    // Waits for the thread; the digest is then lost.
    ~TBackgroundSha256();
    TBackgroundSha256(const TBackgroundSha256&) = delete;
    TBackgroundSha256& operator=(const TBackgroundSha256&) = delete;

    // Hands the bytes to the thread, once it is done with those of the call before; they are not
    // copied, and must stay as they are until the next call returns. Without bytes it only waits
    // for the thread to be done with everything given.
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
