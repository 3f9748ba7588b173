#include <openssl/evp.h>

#include <stdexcept>

#include "Sha256.h"

namespace lumara::cli {

struct TSha256::TState {
    EVP_MD_CTX* context = nullptr;
    bool failed = false;
};

TSha256::TSha256() : m_state(std::make_unique<TState>()) {
    m_state->context = ::EVP_MD_CTX_new();
    if (m_state->context == nullptr ||
        ::EVP_DigestInit_ex(m_state->context, ::EVP_sha256(), nullptr) != 1) {
        ::EVP_MD_CTX_free(m_state->context);
        throw std::runtime_error("SHA-256: libcrypto gives no digest context");
    }
}

TSha256::~TSha256() {
    ::EVP_MD_CTX_free(m_state->context);
}

void TSha256::Update(std::span<const std::uint8_t> bytes) noexcept {
    if (!bytes.empty() && ::EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size()) != 1) {
        m_state->failed = true;
    }
}

TSha256Digest TSha256::Finish() {
    TSha256Digest digest{};
    unsigned size = 0;
    if (m_state->failed || ::EVP_DigestFinal_ex(m_state->context, digest.data(), &size) != 1 ||
        size != digest.size()) {
        throw std::runtime_error("SHA-256: libcrypto failed to hash");
    }
    return digest;
}

}  // namespace lumara::cli
