#include "SystemTexts.h"
#include "win32_os_error.h"

namespace lumara::test {

// The system's wording depends on the language of Windows (or of wine); the rules of the text
// itself are checked in win32_os_error_test.cpp.
std::string MissingFileMessage() {
    return "Win32 Error.  Code: 2.\n" + Win32ErrorText(2);
}

}  // namespace lumara::test
