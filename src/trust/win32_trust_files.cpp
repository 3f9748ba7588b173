#include <algorithm>
#include <string>

#include "Trust.h"
#include "TrustFiles.h"
#include "win32_api.h"
#include "win32_device_names.h"
#include "win32_os_error.h"
#include "win32_text.h"

namespace lumara::trust {
namespace {

[[noreturn]] void Fail(DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        throw ENoSuchFile();
    }
    throw Exception(Win32ErrorText(code));
}

// The file through its handle, closed with it.
struct THandleFile final : TOpenFile {
    explicit THandleFile(HANDLE file) : handle(file) {}
    ~THandleFile() override {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
    THandleFile(const THandleFile&) = delete;
    THandleFile& operator=(const THandleFile&) = delete;

    std::uint64_t Size() const override { return size; }
    std::size_t Read(char* into, std::size_t count) override {
        DWORD got = 0;
        if (!::ReadFile(handle, into, static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD)),
                        &got, nullptr)) {
            Fail(::GetLastError());
        }
        return got;
    }

    HANDLE handle;
    std::uint64_t size = 0;
};

}  // namespace

std::string KeyFolderBesideProgram(const TModuleFileName& moduleFileName) {
    // Beside the program: installed, that is under Program Files, whose folders only
    // administrators may change; whoever can write there could change the program as well.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = moduleFileName(path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            throw Exception(Win32ErrorText(::GetLastError()));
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

std::string TrustedKeyFolder() {
    return KeyFolderBesideProgram(
        [](wchar_t* path, DWORD size) { return ::GetModuleFileNameW(nullptr, path, size); });
}

std::unique_ptr<TOpenFile> OpenRegularFile(const std::string& path) {
    // A device's name (COM5, NUL) is refused before it is opened: opening a port acts on it.
    const std::wstring plain = WideFromUtf8(path);
    if (IsReservedDeviceName(plain) || IsDeviceNamespaceName(plain)) {
        throw Exception("не обычный файл");
    }
    // Through the long form, as the firmware file is opened: a folder deeper than MAX_PATH too.
    // The reason is taken at once: freeing the name and allocating the file may change it.
    const std::wstring name = SystemFileName(path);
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Fail(::GetLastError());
    }
    auto file = std::make_unique<THandleFile>(handle);
    if ((::GetFileType(file->handle) & ~static_cast<DWORD>(FILE_TYPE_REMOTE)) != FILE_TYPE_DISK) {
        throw Exception("не обычный файл");
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file->handle, &info)) {
        Fail(::GetLastError());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw Exception("не обычный файл");
    }
    file->size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    return file;
}

}  // namespace lumara::trust
