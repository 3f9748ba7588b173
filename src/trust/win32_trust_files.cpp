#include <string>

#include "Trust.h"
#include "win32_api.h"
#include "win32_device_names.h"
#include "win32_os_error.h"
#include "win32_text.h"

namespace lumara::trust {
namespace {

class THandle {
public:
    explicit THandle(HANDLE handle) : m_handle(handle) {}
    ~THandle() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_handle);
        }
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

[[noreturn]] void Fail(DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        throw ENoSuchFile();
    }
    throw Exception(Win32ErrorText(code));
}

}  // namespace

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

std::string ReadSmallFile(const std::string& path, std::uint64_t maxSize) {
    // A device's name (COM5, NUL) is refused before it is opened: opening a port acts on it.
    const std::wstring plain = WideFromUtf8(path);
    if (IsReservedDeviceName(plain) || IsDeviceNamespaceName(plain)) {
        throw Exception("не обычный файл");
    }
    // Through the long form, as the firmware file is opened: a folder deeper than MAX_PATH too.
    const THandle file(::CreateFileW(SystemFileName(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        Fail(::GetLastError());
    }
    if ((::GetFileType(file.Get()) & ~static_cast<DWORD>(FILE_TYPE_REMOTE)) != FILE_TYPE_DISK) {
        throw Exception("не обычный файл");
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.Get(), &info)) {
        Fail(::GetLastError());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw Exception("не обычный файл");
    }
    const std::uint64_t size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    if (size > maxSize) {
        throw EFileTooLarge("больше " + std::to_string(maxSize) + " байт");
    }
    // One byte more than allowed tells a file that grew since.
    std::string text(static_cast<std::size_t>(maxSize) + 1, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        DWORD got = 0;
        if (!::ReadFile(file.Get(), text.data() + have, static_cast<DWORD>(text.size() - have),
                        &got, nullptr)) {
            Fail(::GetLastError());
        }
        if (got == 0) {
            break;
        }
        have += got;
    }
    if (have > maxSize) {
        throw EFileTooLarge("больше " + std::to_string(maxSize) + " байт");
    }
    text.resize(have);
    return text;
}

}  // namespace lumara::trust
