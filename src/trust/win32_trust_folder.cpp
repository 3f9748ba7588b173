#include <string>

#include "Trust.h"
#include "win32_api.h"
#include "win32_text.h"

namespace lumara::trust {

std::string TrustedKeyFolder() {
    // Beside the program: installed, that is under Program Files, whose folders only
    // administrators may change; whoever can write there could change the program as well.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return Utf8FromWide(path) + "trusted-keys";
}

}  // namespace lumara::trust
