#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Exception.h"

namespace lumara::trust {

// What a key's or a signature's text does not hold as minisign writes it; the message says what
// is wrong ("нет строки подписи", "не base64", …).
class EMinisignFormat : public Exception {
public:
    using Exception::Exception;
};

// The 8 bytes minisign names a key by, as they stand in its files.
using TKeyId = std::array<std::uint8_t, 8>;
using TEd25519Key = std::array<std::uint8_t, 32>;
using TEd25519Signature = std::array<std::uint8_t, 64>;

// The key id as minisign shows it: the 8 bytes as one little-endian number in upper-case
// hexadecimal digits without leading zeros ("14F44F16E4DBFB7A", "783802FE949E0D4").
std::string KeyIdText(const TKeyId& id);

// A public key as `minisign -G` writes it (the .pub file): an "untrusted comment: " line, then
// the base64 of "Ed", the key id and the 32-byte Ed25519 key.
struct TPublicKey {
    TKeyId id{};
    TEd25519Key key{};
};

// A detached signature as `minisign -S` writes it (the .minisig file): an "untrusted comment: "
// line; the base64 of the algorithm ("ED": over the BLAKE2b-512 of the file, "Ed": over the file
// itself), the key id and the signature; a "trusted comment: " line; the base64 of the signature
// over the signature and the trusted comment together.
struct TSignatureFile {
    bool prehashed = true;
    TKeyId keyId{};
    TEd25519Signature signature{};
    std::string trustedComment;  // the text after "trusted comment: ", as signed
    TEd25519Signature commentSignature{};
};

// The largest key or signature file taken: minisign's are about 200 bytes, its comments at most
// a line of 1 KiB; anything much larger is not one, and is refused without being read.
inline constexpr std::uint64_t kMaxMinisignFile = 64 * 1024;

// Both throw EMinisignFormat when the text is not such a file. Lines may end in CR LF; blank
// lines after the last one are allowed.
TPublicKey ParsePublicKey(std::string_view text);
TSignatureFile ParseSignatureFile(std::string_view text);

// Standard base64 (RFC 4648, with its "=" padding, the bits it leaves over 0); nothing when the
// text is not that.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace lumara::trust
