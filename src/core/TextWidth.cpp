#include "TextWidth.h"

namespace lumara {
namespace {

constexpr std::string_view kEllipsis = "…";

// Where the code point `count` of the text starts (the text's end when it has fewer).
std::size_t CodePointStart(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        std::size_t length = 0;
        DecodeUtf8(text, at, length);
        at += length;
    }
    return at;
}

}  // namespace

char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t count = 1;
    char32_t value = lead;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        value = lead & 0x07;
    }
    if (count == 1 || at + count > text.size()) {
        length = 1;
        return lead;
    }
    for (std::size_t k = 1; k < count; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        value = value << 6 | (byte(k) & 0x3F);
    }
    length = count;
    return value;
}

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        DecodeUtf8(text, at, length);
        ++width;
    }
    return width;
}

std::string_view FirstCodePoints(std::string_view text, std::size_t count) {
    return text.substr(0, CodePointStart(text, count));
}

std::string ShortenInTheMiddle(std::string_view text, std::size_t width,
                               const TTextWidth& measure) {
    if (measure(text) <= width) {
        return std::string(text);
    }
    const std::size_t have = DisplayWidth(text);
    // The text keeping `kept` of its code points: the start's half and the end's around "…".
    const auto shortened = [&](std::size_t kept) {
        const std::size_t tail = kept / 2;
        return std::string(FirstCodePoints(text, kept - tail)) + std::string(kEllipsis) +
               std::string(text.substr(CodePointStart(text, have - tail)));
    };
    // The most code points kept that fit: at least none, fewer than all.
    std::size_t fits = 0;
    std::size_t over = have;
    if (measure(shortened(0)) > width) {
        return {};
    }
    while (over - fits > 1) {
        const std::size_t kept = fits + (over - fits) / 2;
        if (measure(shortened(kept)) <= width) {
            fits = kept;
        } else {
            over = kept;
        }
    }
    return shortened(fits);
}

}  // namespace lumara
