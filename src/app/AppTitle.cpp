/*
 * Makes a window title out of an executable path and lowers the case of UTF-8 text.
 * ApplicationTitle cuts the path down to a bare name, keeps its first code point and hands the
 * remainder to LowerCase. LowerCase walks the text one code point at a time through Decode, Lower
 * and Encode, moving on by the byte count Decode reports.
 */
#include "AppTitle.h"

#include <cstdint>

namespace lumara::app {
namespace {

// One code point of UTF-8 text starting at `at`; `length` receives its byte count. A byte that
// does not start a well-formed sequence stands for itself.
char32_t Decode(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t count = 1;
    char32_t value = lead;
    // Leads 0xC0 and 0xC1 could only begin overlong forms of ASCII, and those above 0xF4 would
    // pass U+10FFFF, so they keep a count of 1.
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
    // Tested before any continuation byte is read, so a sequence cut off by the end of the text
    // never reads past it.
    if (count == 1 || at + count > text.size()) {
        length = 1;
        return lead;
    }
    for (std::size_t k = 1; k < count; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        // Each continuation byte adds six bits: 0xD0 0x81 gives 0x10, then 0x10 << 6 | 0x01 =
        // 0x401.
        value = value << 6 | (byte(k) & 0x3F);
    }
    length = count;
    return value;
}

void Encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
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
        const char32_t c = Decode(text, at, length);
        // A stray byte must bypass Lower and Encode: 0xC9 would come out as the two bytes 0xC3
        // 0xA9.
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
    // A name that begins with a full stop, or a path ending in a separator, leaves nothing, and
    // Decode needs at least one byte.
    if (name.empty()) {
        return {};
    }
    std::size_t first = 1;
    Decode(name, 0, first);
    return std::string(name.substr(0, first)) + LowerCase(name.substr(first));
}

}  // namespace lumara::app
