#pragma once

#include <string>
#include <string_view>

namespace lumara {

// Text crosses the Win32 boundary as UTF-16 (the ...W functions) and lives as UTF-8 everywhere
// else; these convert at that edge.

// UTF-16 text from the system as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

// UTF-8 text as UTF-16 for the system; a byte that is not UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);

// Whether `text` is valid UTF-8 (a name in the ANSI code page mostly is not), so that it can go to
// a ...W function through WideFromUtf8 unchanged.
bool IsUtf8(std::string_view text);

// A file name as the ...W file functions take it: UTF-8 as UTF-16, a name that is not UTF-8 (one
// in the ANSI code page) through that code page. A name whose whole path is too long for a plain
// path (MAX_PATH) is made whole and given the "\\?\" prefix, so that it opens on every Windows,
// whether or not long paths are enabled there; others are left as they are.
std::wstring SystemFileName(std::string_view name);

}  // namespace lumara
