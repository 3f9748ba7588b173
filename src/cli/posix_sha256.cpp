#include <nettle/sha2.h>

#include "Sha256.h"

namespace lumara::cli {

// Nettle's SHA-256 (the fat library takes the processor's SHA instructions where it has them):
// small, and quick to load, which matters to a --check whose memory is counted.
struct TSha256::TState {
    sha256_ctx context{};
};

TSha256::TSha256() : m_state(std::make_unique<TState>()) {
    ::sha256_init(&m_state->context);
}

TSha256::~TSha256() = default;

void TSha256::Update(std::span<const std::uint8_t> bytes) noexcept {
    ::sha256_update(&m_state->context, bytes.size(), bytes.data());
}

TSha256Digest TSha256::Finish() {
    TSha256Digest digest{};
    ::sha256_digest(&m_state->context, digest.size(), digest.data());
    return digest;
}

}  // namespace lumara::cli
