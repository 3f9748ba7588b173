#include "FileNameRule.h"

namespace lumara::app {
namespace {

// Blanks and control characters; UTF-8 continuation and lead bytes are all above 0x7F.
bool IsSeparator(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::string FileNameFromText(std::string_view text, const TFileExists& exists) {
    if (!text.empty() && exists(std::string(text))) {
        return std::string(text);
    }
    std::size_t i = 0;
    while (i < text.size() && IsSeparator(text[i])) {
        ++i;
    }
    std::string word;
    bool quoted = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && IsSeparator(c)) {
            break;
        } else {
            word += c;
        }
    }
    return word;
}

std::string QuotedFileName(std::string_view path) {
    if (path.find(' ') != std::string_view::npos && !path.starts_with('"')) {
        return '"' + std::string(path) + '"';
    }
    return std::string(path);
}

bool IsValidFileName(std::string_view name) {
    return !name.empty() && name.find_first_of("<>\"[]|") == std::string_view::npos;
}

}  // namespace lumara::app
