#include <cerrno>
#include <cstring>
#include <string>

#include "Exception.h"
#include "OSErrorText.h"

namespace lumara {

void RaiseOSError(int code) {
    if (code == 0) {
        throw EOSError(0, "A system call failed");
    }
    const char* text = std::strerror(code);
    throw EOSError(code, "System Error.  Code: " + std::to_string(code) + ".\n" +
                             TrimSystemText(text != nullptr ? text : ""));
}

void RaiseLastOSError() {
    RaiseOSError(errno);
}

}  // namespace lumara
