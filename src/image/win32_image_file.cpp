#include "win32_api.h"

#include <algorithm>
#include <cwctype>
#include <limits>
#include <string>

#include "Exception.h"
#include "ImageFile.h"
#include "win32_text.h"

namespace lumara {
namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

constexpr char kCharacterDevice[] = "символьное устройство";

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

// The names Windows gives its devices in every folder: CON, PRN, AUX, NUL, COM0 to COM9 and LPT0
// to LPT9 (also with the digits ¹, ² and ³), whatever extension follows, and trailing blanks,
// dots or a colon; and the console's CONIN$ and CONOUT$.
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

// A name in the device namespace ("\\.\", "\\?\", "\??\") that is not a path on a drive
// ("\\?\C:\fw.hex") or on a share ("\\?\UNC\server\share\fw.hex"): "\\.\NUL", "\\.\COM3",
// "\\.\C:", "\\.\pipe\name", "\\?\GLOBALROOT\Device\Serial0" name devices.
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

// What an open handle leads to: a file on a disk, or else what ENotAFile calls it.
void CheckOpened(const std::string& fileName, HANDLE handle) {
    ::SetLastError(NO_ERROR);
    const DWORD type = ::GetFileType(handle) & ~static_cast<DWORD>(FILE_TYPE_REMOTE);
    if (type == FILE_TYPE_DISK) {
        return;
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (type == FILE_TYPE_UNKNOWN && error != NO_ERROR) {
        RaiseOSError(static_cast<int>(error));
    }
    throw ENotAFile(fileName, type == FILE_TYPE_CHAR   ? kCharacterDevice
                              : type == FILE_TYPE_PIPE ? "канал"
                                                       : "");
}

}  // namespace

TImageFile TImageFile::Open(const std::string& fileName) {
    // A device is refused before it is opened: opening one may act on it (a COM port raises its
    // DTR, CON waits for the keyboard), and NUL reads as an empty file. What was opened is looked
    // at again, for a name that leads to a device in another way.
    const std::wstring name = SystemFileName(fileName);
    if (IsReservedDeviceName(name)) {
        throw ENotAFile(fileName, kCharacterDevice);
    }
    if (IsDeviceNamespaceName(name)) {
        throw ENotAFile(fileName, "устройство");
    }
    // Read only, no sharing: while the file is held nobody else can open it, and the open fails
    // when somebody else already has it (ERROR_SHARING_VIOLATION).
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        RaiseLastOSError();
    }
    CheckOpened(fileName, handle);
    TImageFile file;
    file.m_handle = reinterpret_cast<std::intptr_t>(handle);
    return file;
}

std::uint64_t TImageFile::Measure() {
    const HANDLE handle = AsHandle(m_handle);
    LARGE_INTEGER end{};
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &end, FILE_END) ||
        !::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
        RaiseLastOSError();
    }
    return static_cast<std::uint64_t>(end.QuadPart);
}

std::size_t TImageFile::Read(char* buffer, std::size_t size) noexcept {
    const HANDLE handle = AsHandle(m_handle);
    std::size_t done = 0;
    while (done < size) {
        const auto want = static_cast<DWORD>(
            std::min<std::size_t>(size - done, std::numeric_limits<DWORD>::max()));
        DWORD got = 0;
        if (!::ReadFile(handle, buffer + done, want, &got, nullptr) || got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

void TImageFile::Close() noexcept {
    if (m_handle != kNone) {
        ::CloseHandle(AsHandle(m_handle));
        m_handle = kNone;
    }
}

}  // namespace lumara
