// minisign's key and signature files from the fuzzer: either taken whole or refused with
// EMinisignFormat, nothing else; what base64 takes it gives back unchanged when encoded again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Minisign.h"

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Standard base64 with its padding: the reference the decoder is held to.
std::string Encode(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        const unsigned group = static_cast<unsigned>(bytes[at]) << 16 |
                               (left > 1 ? static_cast<unsigned>(bytes[at + 1]) << 8 : 0) |
                               (left > 2 ? bytes[at + 2] : 0u);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = lumara::trust::DecodeBase64(text)) {
        Check(Encode(*bytes) == text);
    }
    try {
        lumara::trust::ParsePublicKey(text);
    } catch (const lumara::trust::EMinisignFormat&) {
    }
    try {
        const auto signature = lumara::trust::ParseSignatureFile(text);
        // The trusted comment is one line of the file.
        Check(signature.trustedComment.find('\n') == std::string::npos);
        Check(text.find(signature.trustedComment) != std::string_view::npos);
    } catch (const lumara::trust::EMinisignFormat&) {
    }
    return 0;
}
