#include "TextWidth.h"

namespace lumara {
namespace {

constexpr std::string_view kEllipsis = "…";

// Where the code point `count` of the text starts (the text's end when it has fewer).
std::size_t CodePointStart(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) {
            return at;
        }
    }
    return text.size();
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (const char c : text) {
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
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
