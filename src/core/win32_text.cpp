/*
 * Converts text between UTF-8 and UTF-16 and prepares file names for the wide file functions. A
 * conversion asks the system twice: first without a buffer to learn the size, then to fill a
 * string of that size. SystemFileName chooses the code page through IsUtf8 and lengthens the path
 * only when it must.
 */
#include "win32_text.h"

#include "win32_api.h"

namespace lumara {

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring WideFromUtf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

bool IsUtf8(std::string_view text) {
    // With this flag a malformed byte makes the call return 0; empty text would give 0 too, so it
    // is accepted beforehand.
    return text.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                 static_cast<int>(text.size()), nullptr, 0) > 0;
}

std::wstring SystemFileName(std::string_view name) {
    std::wstring wide;
    if (IsUtf8(name)) {
        wide = WideFromUtf8(name);
    } else {
        const int length = static_cast<int>(name.size());
        const int size = ::MultiByteToWideChar(CP_ACP, 0, name.data(), length, nullptr, 0);
        if (size > 0) {
            wide.assign(static_cast<std::size_t>(size), L'\0');
            ::MultiByteToWideChar(CP_ACP, 0, name.data(), length, wide.data(), size);
        }
    }
    // Names in the device namespace ("\\.\", "\\?\") are taken as they are.
    if (wide.empty() || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) {
        return wide;
    }
    // A short name may still make a long path in a deep current folder: the whole path counts.
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // This size includes the closing NUL: a path of 258 characters gives 259 and stays plain, one
    // of 259 gives 260 and is prefixed. A failed call gives 0 and also keeps the name.
    if (size < MAX_PATH) {
        return wide;
    }
    std::wstring full(size, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    // On success the count leaves out the NUL, so it is below `size`; otherwise the path no longer
    // fits.
    if (got == 0 || got >= size) {
        return wide;
    }
    full.resize(got);
    if (full.starts_with(L"\\\\")) {
        // Dropping the two leading backslashes turns \\server\share\a into \\?\UNC\server\share\a.
        return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\... on a network
    }
    return L"\\\\?\\" + full;
}

}  // namespace lumara
