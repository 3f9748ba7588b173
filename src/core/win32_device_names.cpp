#include "win32_device_names.h"

#include <cwctype>
#include <string>

namespace lumara {
namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

std::wstring Upper(std::wstring_view text) {
    std::wstring upper(text);
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return upper;
}

}  // namespace

bool IsReservedDeviceName(std::wstring_view path) {
    std::size_t start = 0;
    for (std::size_t k = 0; k < path.size(); ++k) {
        if (IsSeparator(path[k]) || (k == 1 && path[k] == L':')) {
            start = k + 1;
        }
    }
    std::wstring_view last = path.substr(start);
    const std::wstring whole = Upper(last);
    if (whole == L"CONIN$" || whole == L"CONOUT$") {
        return true;
    }
    last = last.substr(0, std::min(last.find(L'.'), last.find(L':')));
    while (!last.empty() && last.back() == L' ') {
        last.remove_suffix(1);
    }
    const std::wstring base = Upper(last);
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") {
        return true;
    }
    if (base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT"))) {
        const wchar_t digit = base[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
               digit == L'\u00B3';
    }
    return false;
}

bool IsDeviceNamespaceName(std::wstring_view path) {
    const bool prefixed = path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[3]) &&
                          ((IsSeparator(path[1]) && (path[2] == L'.' || path[2] == L'?')) ||
                           (path[1] == L'?' && path[2] == L'?'));
    if (!prefixed) {
        return false;
    }
    const std::wstring_view rest = path.substr(4);
    const bool onDrive =
        rest.size() >= 4 && std::iswalpha(rest[0]) && rest[1] == L':' && IsSeparator(rest[2]);
    const bool onShare =
        rest.size() >= 4 && Upper(rest.substr(0, 3)) == L"UNC" && IsSeparator(rest[3]);
    return !onDrive && !onShare;
}

bool IsPipeName(std::wstring_view path) {
    return IsDeviceNamespaceName(path) && path.size() > 9 && Upper(path.substr(4, 4)) == L"PIPE" &&
           IsSeparator(path[8]);
}

}  // namespace lumara
