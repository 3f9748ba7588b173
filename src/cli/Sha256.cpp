/*
 * Passes text to the byte-wise hash unchanged and spells out finished digests.
 */
#include "Sha256.h"

namespace lumara::cli {

void TSha256::Update(std::string_view text) noexcept {
    Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string HexDigest(const TSha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // High half first: 0xA3 gives "a3", and 0x05 keeps its zero as "05".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace lumara::cli
