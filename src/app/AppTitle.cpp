/*
 * Makes a title out of an executable's path and lowers UTF-8 text one code point at a time.
 * LowerCase decodes each character, maps it through Lower and writes it back with Encode;
 * ApplicationTitle cuts the file name out of the path and lowers only what follows its first
 * character.
 */
#include "AppTitle.h"

#include "TextWidth.h"

#include <cstdint>

namespace lumara::app {
namespace {

void Encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The lead byte takes the upper five bits, the next byte the lower six: U+0416 gives 0xD0
        // 0x96.
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t Lower(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x410 && c <= 0x42F)) {
        return c + 0x20;  // ASCII, Latin-1 (not ×), Cyrillic А..Я
    }
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;  // Ѐ..Џ, Ё among them
    }
    return c;
}

}  // namespace

std::string LowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        const char32_t c = DecodeUtf8(text, at, length);
        // A valid character beyond ASCII takes at least two bytes, so a single high byte is
        // malformed and must not be encoded anew.
        if (length == 1 && static_cast<unsigned char>(text[at]) >= 0x80) {
            out += text[at];  // not UTF-8: kept as it is
        } else {
            Encode(Lower(c), out);
        }
        at += length;
    }
    return out;
}

std::string ApplicationTitle(std::string_view executablePath) {
    const std::size_t folderEnd = executablePath.find_last_of("/\\");
    std::string_view name =
        folderEnd == std::string_view::npos ? executablePath : executablePath.substr(folderEnd + 1);
    name = name.substr(0, name.find('.'));
    if (name.empty()) {
        return {};
    }
    // The first letter may take several bytes; cutting at its decoded length keeps it whole.
    std::size_t first = 1;
    DecodeUtf8(name, 0, first);
    return std::string(name.substr(0, first)) + LowerCase(name.substr(first));
}

}  // namespace lumara::app
