#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumara {

// The system's text for a Win32 error code in UTF-8, in the system's language, without trailing
// blanks, line breaks and full stops; empty when the system has no text for the code.
std::string Win32ErrorText(unsigned long code);

// UTF-16 text from the system as UTF-8.
std::string Utf8FromWide(const wchar_t* text, std::size_t length);

// UTF-8 text as UTF-16 for the system; a byte that is not UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);

}  // namespace lumara
