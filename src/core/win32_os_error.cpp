/*
 * Raises EOSError for Win32 codes: the thread's last error passes to RaiseOSError, which joins the
 * number to the text that Win32ErrorText gets from the system.
 */
#include "win32_api.h"

#include <string>

#include "Exception.h"
#include "OSErrorText.h"
#include "win32_os_error.h"
#include "win32_text.h"

namespace lumara {

std::string Win32ErrorText(unsigned long code) {
    // The wide form, so that a Russian system's text reaches the UTF-8 log intact.
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in `buffer`, hence the cast and the
    // LocalFree below. Inserts such as %1 stay as written, since no arguments are passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = Utf8FromWide({buffer, length});
    }
    ::LocalFree(buffer);
    return TrimSystemText(std::move(text));
}

void RaiseOSError(int code) {
    if (code == 0) {
        throw EOSError(0, "A Win32 API function failed");
    }
    throw EOSError(code, "Win32 Error.  Code: " + std::to_string(code) + ".\n" +
                             Win32ErrorText(static_cast<unsigned long>(code)));
}

void RaiseLastOSError() {
    RaiseOSError(static_cast<int>(::GetLastError()));
}

}  // namespace lumara
