#include "win32_api.h"

#include <algorithm>
#include <cwctype>
#include <limits>
#include <string>

#include "Exception.h"
#include "ImageFile.h"
#include "win32_device_names.h"
#include "win32_os_error.h"
#include "win32_text.h"

namespace lumara {
namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

constexpr char kCharacterDevice[] = "символьное устройство";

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

std::size_t TImageFile::Read(char* buffer, std::size_t size, int& error) noexcept {
    const HANDLE handle = AsHandle(m_handle);
    std::size_t done = 0;
    error = 0;
    while (done < size) {
        const auto want = static_cast<DWORD>(
            std::min<std::size_t>(size - done, std::numeric_limits<DWORD>::max()));
        DWORD got = 0;
        if (!::ReadFile(handle, buffer + done, want, &got, nullptr)) {
            error = static_cast<int>(::GetLastError());
            break;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

std::string TImageFile::ErrorText(int code) {
    return Win32ErrorText(static_cast<unsigned long>(code));
}

void TImageFile::Close() noexcept {
    if (m_handle != kNone) {
        ::CloseHandle(AsHandle(m_handle));
        m_handle = kNone;
    }
}

}  // namespace lumara
