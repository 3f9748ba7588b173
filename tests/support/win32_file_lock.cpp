/*
 * Keeps one byte of a file exclusively locked for the object's lifetime or until Release. The file
 * is opened with full sharing, so others can still open it and meet only the byte lock. A byte
 * already locked makes the constructor throw rather than wait.
 */
#include "win32_api.h"

#include <stdexcept>

#include "FileLock.h"

namespace lumara::test {
namespace {

// Splits the offset into the two halves the API takes: 0x1'0000'0005 becomes Offset 5 and
// OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

THeldByte::THeldByte(const std::string& path, std::uint64_t offset) : m_offset(offset) {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("open " + path + ": error " + std::to_string(::GetLastError()));
    }
    OVERLAPPED at = At(offset);
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(file);
        throw std::runtime_error("lock " + path + ": error " + std::to_string(code));
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
}

THeldByte::~THeldByte() {
    Release();
}

void THeldByte::Release() {
    if (m_handle != -1) {
        const HANDLE file = reinterpret_cast<HANDLE>(m_handle);
        // Unlocking must name the same range as the lock, which is why the offset is kept.
        OVERLAPPED at = At(m_offset);
        ::UnlockFileEx(file, 0, 1, 0, &at);
        ::CloseHandle(file);
        m_handle = -1;
    }
}

}  // namespace lumara::test
