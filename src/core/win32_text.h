#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumara {

// Text crosses the Win32 boundary as UTF-16 (the ...W functions) and lives as UTF-8 everywhere
// else; these two convert at that edge.

// UTF-16 text from the system as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

// UTF-8 text as UTF-16 for the system; nothing when `text` is not valid UTF-8 (a name in the
// ANSI code page, say), so that the caller can fall back to the ...A function.
std::optional<std::wstring> WideFromUtf8(std::string_view text);

}  // namespace lumara
