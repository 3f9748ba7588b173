#include "win32_api.h"

#include <algorithm>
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

}  // namespace

TImageFile TImageFile::Open(const std::string& fileName) {
    // Read only, no sharing: while the file is held nobody else can open it, and the open fails
    // when somebody else already has it (ERROR_SHARING_VIOLATION). The name is UTF-8 as the rest
    // of the program has it; one that is not (a name in the ANSI code page) goes to the ANSI
    // function as it is.
    const HANDLE handle =
        fileName.empty() || !IsUtf8(fileName)
            ? ::CreateFileA(fileName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)
            : ::CreateFileW(WideFromUtf8(fileName).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        RaiseLastOSError();
    }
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
