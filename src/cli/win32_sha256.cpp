/*
 * Computes SHA-256 with Windows CNG: the constructor creates a hash object, Update feeds it bytes
 * and Finish takes the digest. Update cannot throw, so it records a failure in the shared state,
 * and Finish turns that into an exception.
 */
#include "win32_api.h"

#include <bcrypt.h>  // after windows.h, which it needs

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "Sha256.h"

namespace lumara::cli {

struct TSha256::TState {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;
};

TSha256::TSha256() : m_state(std::make_unique<TState>()) {
    // The algorithm's provider is opened once and kept for the program's life.
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        return BCRYPT_SUCCESS(
                   ::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
                   ? handle
                   : nullptr;
    }();
    // A provider that failed to open stays null in the static, so later objects throw here too,
    // without another try.
    if (algorithm == nullptr ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &m_state->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("SHA-256: CNG gives no hash object");
    }
}

TSha256::~TSha256() {
    if (m_state->hash != nullptr) {
        ::BCryptDestroyHash(m_state->hash);
    }
}

void TSha256::Update(std::span<const std::uint8_t> bytes) noexcept {
    // BCryptHashData takes a 32-bit count: large spans go in pieces.
    constexpr std::size_t kPiece = std::numeric_limits<ULONG>::max() / 2 + 1;
    while (!bytes.empty() && !m_state->failed) {
        // kPiece is 2^31 bytes, so a 5 GiB span goes as 2, 2 and 1 GiB.
        const std::size_t size = std::min(bytes.size(), kPiece);
        if (!BCRYPT_SUCCESS(::BCryptHashData(m_state->hash, const_cast<PUCHAR>(bytes.data()),
                                             static_cast<ULONG>(size), 0))) {
            m_state->failed = true;
        }
        bytes = bytes.subspan(size);
    }
}

TSha256Digest TSha256::Finish() {
    TSha256Digest digest{};
    // After a failed Update the digest would lack bytes, so none is given. The hash object is made
    // without the reusable flag: call Finish once, with no Update after it.
    if (m_state->failed ||
        !BCRYPT_SUCCESS(::BCryptFinishHash(m_state->hash, digest.data(),
                                           static_cast<ULONG>(digest.size()), 0))) {
        throw std::runtime_error("SHA-256: CNG failed to hash");
    }
    return digest;
}

}  // namespace lumara::cli
