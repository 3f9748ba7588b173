#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "Minisign.h"

namespace lumara::trust {

// Whether `signature` is the Ed25519 signature of `message` by `key` (RFC 8032, as minisign
// makes it). Throws lumara::Exception when the cryptographic library cannot be used at all.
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
