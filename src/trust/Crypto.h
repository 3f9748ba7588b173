#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "Minisign.h"

namespace lumara::trust {

// The longest message VerifyEd25519 takes: libgcrypt's expressions hold at most 64 KiB a piece.
inline constexpr std::size_t kMaxEd25519Message = 65000;

// Whether `signature` is the Ed25519 signature of `message` by `key` (RFC 8032, as minisign
// makes it). Throws lumara::Exception when the cryptographic library cannot be used at all, and
// for a message longer than kMaxEd25519Message.
bool VerifyEd25519(const TEd25519Key& key, std::span<const std::uint8_t> message,
                   const TEd25519Signature& signature);

// The BLAKE2b-512 digest of bytes given piece by piece (RFC 7693, unkeyed).
class TBlake2b512 {
public:
    // Throws lumara::Exception when the cryptographic library cannot be used at all.
    TBlake2b512();
    ~TBlake2b512();
    TBlake2b512(const TBlake2b512&) = delete;
    TBlake2b512& operator=(const TBlake2b512&) = delete;

    void Add(std::span<const std::uint8_t> bytes) noexcept;
    std::array<std::uint8_t, 64> Finish() noexcept;

private:
    void* m_handle = nullptr;
};

}  // namespace lumara::trust
