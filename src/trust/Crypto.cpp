// Ed25519 and BLAKE2b-512 come from libgcrypt; nothing of either is written here.

#include "Crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

namespace lumara::trust {
namespace {

// The library is made ready once per process, without its secure memory: only public keys and
// signatures pass through it.
void InitLibrary() {
    static std::once_flag once;
    // A failed version check returns normally, so call_once counts it as done. `ready` then stays
    // false, and each later call throws again without repeating the check.
    static bool ready = false;
    std::call_once(once, [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
            return;
        }
        // libgcrypt wants the version check first, then its settings, and the end of
        // initialization last.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        ready = true;
    });
    if (!ready) {
        throw Exception(std::string("библиотека libgcrypt старше ") + GCRYPT_VERSION +
                        ": подпись не проверить");
    }
}

// Releases its expression on each way out of VerifyEd25519, a throw included. One that was not
// built is still null, which the release accepts.
struct TSexp {
    gcry_sexp_t value = nullptr;
    ~TSexp() { gcry_sexp_release(value); }
};

}  // namespace

bool VerifyEd25519(const TEd25519Key& key, std::span<const std::uint8_t> message,
                   const TEd25519Signature& signature) {
    InitLibrary();
    // The library's expressions hold at most 64 KiB in one piece; more would corrupt them.
    if (message.size() > kMaxEd25519Message) {
        throw Exception("сообщение для Ed25519 длиннее " + std::to_string(kMaxEd25519Message) +
                        " байт: libgcrypt его не примет");
    }
    TSexp publicKey;
    TSexp signed_;
    TSexp data;
    // %b takes an int length and then a pointer, hence the casts; the size limit above keeps the
    // message's length within int. The 64 signature bytes split into r (0 to 31) and s (32 to 63).
    if (gcry_sexp_build(&publicKey.value, nullptr,
                        "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(key.size()), key.data()) != 0 ||
        gcry_sexp_build(&signed_.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32,
                        signature.data(), 32, signature.data() + 32) != 0 ||
        gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) != 0) {
        throw Exception("libgcrypt не принял ключ или подпись");
    }
    // A nonzero code of either kind, a wrong signature or a failure inside the call, comes back as
    // false.
    return gcry_pk_verify(signed_.value, data.value, publicKey.value) == 0;
}

TBlake2b512::TBlake2b512() {
    InitLibrary();
    gcry_md_hd_t handle = nullptr;
    if (gcry_md_open(&handle, GCRY_MD_BLAKE2B_512, 0) != 0) {
        throw Exception("libgcrypt не даёт BLAKE2b-512");
    }
    // Kept as void* so that Crypto.h does not need gcrypt.h; the other methods cast it back.
    m_handle = handle;
}

TBlake2b512::~TBlake2b512() {
    gcry_md_close(static_cast<gcry_md_hd_t>(m_handle));
}

void TBlake2b512::Add(std::span<const std::uint8_t> bytes) noexcept {
    gcry_md_write(static_cast<gcry_md_hd_t>(m_handle), bytes.data(), bytes.size());
}

std::array<std::uint8_t, 64> TBlake2b512::Finish() noexcept {
    std::array<std::uint8_t, 64> digest{};
    // Reading finalizes the hash, so Finish comes after the last Add. Algorithm 0 means the one
    // opened with the handle. The result lies in the handle's own memory, so it is copied out.
    const unsigned char* read = gcry_md_read(static_cast<gcry_md_hd_t>(m_handle), 0);
    std::copy_n(read, digest.size(), digest.begin());
    return digest;
}

}  // namespace lumara::trust
