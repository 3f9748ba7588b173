#pragma once

#include <string>

namespace lumara {

// The system's error text without trailing blanks, line breaks and full stops.
inline std::string TrimSystemText(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' ||
                             text.back() == '\t' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace lumara
