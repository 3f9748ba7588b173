#include <cerrno>
#include <cstring>
#include <string>

#include "Exception.h"
#include "OSErrorText.h"
#include "posix_calls.h"

namespace lumara {
namespace {

// strerror_r comes in two kinds: the GNU one returns the text, the XSI one fills the buffer.
[[maybe_unused]] const char* TextOf(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* TextOf(int failed, const char* buffer) {
    return failed == 0 ? buffer : "";
}

}  // namespace

std::string ErrnoText(int code) {
    char buffer[256] = "";
    return TrimSystemText(TextOf(::strerror_r(code, buffer, sizeof buffer), buffer));
}

void RaiseOSError(int code) {
    if (code == 0) {
        throw EOSError(0, "A system call failed");
    }
    throw EOSError(code, "System Error.  Code: " + std::to_string(code) + ".\n" + ErrnoText(code));
}

void RaiseLastOSError() {
    RaiseOSError(errno);
}

}  // namespace lumara
