#pragma once

#include <string>
#include <string_view>

namespace lumara {

// The system's text for a Win32 error code in UTF-8, in the system's language, without trailing
// blanks, line breaks and full stops; empty when the system has no text for the code.
std::string Win32ErrorText(unsigned long code);

}  // namespace lumara
