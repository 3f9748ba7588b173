/*
 * Turns the text of minisign key and signature files into fixed-size ids, keys and signatures, and
 * refuses text of another shape. Both parsers split the text into lines, check the first, then
 * decode base64 lines of an exact length and cut the fields out at fixed offsets. No signature is
 * verified here: a parsed one is still only a claim. The parsers throw EMinisignFormat for the
 * first thing they find wrong, while DecodeBase64 reports bad text by returning nothing.
 */
#include "Minisign.h"

#include <algorithm>

namespace lumara::trust {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The digit's value, 0 to 63, or -1 for other characters. '=' gives -1 too, so padding in a wrong
// place is refused as a bad digit.
int Base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// The text's lines, without their line ends (LF or CR LF); blank lines at the end dropped.
std::vector<std::string_view> Lines(std::string_view text) {
    // The lines are views into `text`, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    // Only the end is trimmed: a blank line between two others stays and shifts the later ones, so
    // the parsers refuse it.
    while (!lines.empty() && lines.back().find_first_not_of(" \t") == std::string_view::npos) {
        lines.pop_back();
    }
    return lines;
}

// The bytes of a base64 line, which must come to `size` bytes exactly.
std::vector<std::uint8_t> DecodeLine(std::string_view line, std::size_t size, const char* what) {
    // Blanks after the base64 are forgiven; DecodeBase64 itself accepts none.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    const auto bytes = DecodeBase64(line);
    if (!bytes) {
        throw EMinisignFormat(std::string(what) + " не в base64");
    }
    // The exact size is what lets the parsers index and cut the result without further checks.
    if (bytes->size() != size) {
        throw EMinisignFormat(std::string(what) + ": " + std::to_string(bytes->size()) +
                              " байт вместо " + std::to_string(size));
    }
    return *bytes;
}

void CheckUntrustedComment(const std::vector<std::string_view>& lines) {
    // Text made up of blank lines also ends here, since Lines has dropped them all.
    if (lines.empty()) {
        throw EMinisignFormat("файл пуст");
    }
    if (!lines[0].starts_with(kUntrustedPrefix)) {
        throw EMinisignFormat("первая строка не начинается с «untrusted comment: »");
    }
}

// Copies N bytes starting at `from` with no bounds check: the caller must know that from + N bytes
// are there, as DecodeLine's exact size ensures.
template <std::size_t N>
std::array<std::uint8_t, N> Take(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
    return out;
}

}  // namespace

std::string KeyIdText(const TKeyId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Starts from the last byte, the highest of the little-endian number. Bytes D4 E0 49 E9 2F 80
    // 83 07 give "0783802FE949E0D4", shown as "783802FE949E0D4".
    for (std::size_t k = id.size(); k-- > 0;) {
        text += kDigits[id[k] >> 4];
        text += kDigits[id[k] & 0x0F];
    }
    // No leading zeros, as minisign prints it.
    const std::size_t first = text.find_first_not_of('0');
    // An id of zeros alone has no other digit to start from and is shown as one "0".
    return first == std::string::npos ? "0" : text.substr(first);
}

// Works in groups of four characters, each giving three bytes, less one for each "=". Empty text
// decodes to no bytes, which is not a failure.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[at + static_cast<std::size_t>(k)];
            // Padding counts only as the third or fourth character of the last group; its value of
            // 0 keeps the group's bits in place.
            if (c == '=' && last && k >= 2) {
                values[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) {
                return std::nullopt;  // a digit after the padding
            }
            values[k] = Base64Value(c);
            if (values[k] < 0) {
                return std::nullopt;
            }
        }
        // Bits the padding leaves over must be 0: a text decodes to bytes that encode to it again.
        if ((padding == 1 && (values[2] & 3) != 0) || (padding == 2 && (values[1] & 15) != 0)) {
            return std::nullopt;
        }
        // Four 6-bit values make 24 bits, taken from the top. "TWE=" has values 19, 22, 4, 0, so
        // the group is 0x4D6100 and the bytes 4D 61 come out. "TWF=" is refused above, as its 5
        // leaves a bit set.
        const unsigned group =
            static_cast<unsigned>(values[0]) << 18 | static_cast<unsigned>(values[1]) << 12 |
            static_cast<unsigned>(values[2]) << 6 | static_cast<unsigned>(values[3]);
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return bytes;
}

TPublicKey ParsePublicKey(std::string_view text) {
    const auto lines = Lines(text);
    CheckUntrustedComment(lines);
    if (lines.size() < 2) {
        throw EMinisignFormat("нет строки ключа");
    }
    if (lines.size() > 2) {
        throw EMinisignFormat("лишние строки после ключа");
    }
    // 42 bytes: the algorithm in 0 and 1, the key id in 2 to 9, the key in 10 to 41.
    const auto bytes = DecodeLine(lines[1], 2 + 8 + 32, "строка ключа");
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        throw EMinisignFormat("ключ не Ed25519");
    }
    return {Take<8>(bytes, 2), Take<32>(bytes, 10)};
}

TSignatureFile ParseSignatureFile(std::string_view text) {
    const auto lines = Lines(text);
    CheckUntrustedComment(lines);
    if (lines.size() < 2) {
        throw EMinisignFormat("нет строки подписи");
    }
    // 74 bytes, laid out as in a key file but with the 64-byte signature from 10 on. The lines are
    // checked in file order, so a truncated file is reported by the first line it lacks.
    const auto bytes = DecodeLine(lines[1], 2 + 8 + 64, "строка подписи");
    TSignatureFile file;
    // The case of the second letter alone tells what was signed, and TSignatureCheck picks its way
    // of digesting by it.
    if (bytes[0] == 'E' && bytes[1] == 'D') {
        file.prehashed = true;
    } else if (bytes[0] == 'E' && bytes[1] == 'd') {
        file.prehashed = false;
    } else {
        throw EMinisignFormat("подпись не Ed25519");
    }
    file.keyId = Take<8>(bytes, 2);
    file.signature = Take<64>(bytes, 10);
    if (lines.size() < 3 || !lines[2].starts_with(kTrustedPrefix)) {
        throw EMinisignFormat("нет строки «trusted comment: »");
    }
    // Kept byte for byte, trailing blanks included, because the comment's signature covers exactly
    // this text. It is a copy, so it does not depend on the caller's `text`.
    file.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    if (lines.size() < 4) {
        throw EMinisignFormat("нет подписи доверенного комментария");
    }
    if (lines.size() > 4) {
        throw EMinisignFormat("лишние строки после подписи");
    }
    file.commentSignature = Take<64>(DecodeLine(lines[3], 64, "подпись комментария"), 0);
    return file;
}

}  // namespace lumara::trust
