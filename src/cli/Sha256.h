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

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string HexDigest(const TSha256Digest& digest);

}  // namespace lumara::cli
