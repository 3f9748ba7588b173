#include "win32_api.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "Report.h"
#include "win32_os_error.h"
#include "win32_text.h"

namespace lumara::cli {
namespace {

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string SystemText(DWORD code) {
    const std::string text = Win32ErrorText(code);
    return text.empty() ? "код " + std::to_string(code) : text;
}

// Appends of several programs take turns by an exclusive lock on one byte far beyond any
// report's end: an append-only handle writes at the end of the file, but not every file system
// finds the end and writes there as one step (wine's does not), and two records written at the
// same end overwrite each other. The lock is held for one write and its flush; a program
// that holds it longer than kAppendTurnWait is taken as hung, and the record is not written.
constexpr std::uint64_t kTurnByte = 0x7FFF'FFFF'FFFF'FFFEull;
constexpr auto kAppendTurnWait = std::chrono::seconds(10);
constexpr auto kAppendTurnLook = std::chrono::milliseconds(5);

OVERLAPPED TurnByte() {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(kTurnByte & 0xFFFF'FFFFu);
    at.OffsetHigh = static_cast<DWORD>(kTurnByte >> 32);
    return at;
}

// Takes the turn; the system's error code when it was not had within kAppendTurnWait.
DWORD TakeAppendTurn(HANDLE file) {
    const auto deadline = std::chrono::steady_clock::now() + kAppendTurnWait;
    for (;;) {
        OVERLAPPED at = TurnByte();
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            return ERROR_SUCCESS;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            return code;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return code;
        }
        std::this_thread::sleep_for(kAppendTurnLook);
    }
}

void GiveAppendTurn(HANDLE file) {
    OVERLAPPED at = TurnByte();
    ::UnlockFileEx(file, 0, 1, 0, &at);
}

}  // namespace

TReportFile::TReportFile(const std::string& path) : m_path(path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as it is
    // then, whoever else appends. FILE_READ_DATA is what a handle needs to lock a byte with.
    const HANDLE file =
        ::CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        throw Exception("Не удалось открыть отчёт " + path + ": " + SystemText(code));
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
}

TReportFile::~TReportFile() {
    ::CloseHandle(Handle(m_handle));
}

void TReportFile::Append(std::string_view line) {
    const HANDLE file = Handle(m_handle);
    if (const DWORD code = TakeAppendTurn(file); code != ERROR_SUCCESS) {
        throw Exception("Не удалось записать отчёт " + m_path + ": " + SystemText(code));
    }
    DWORD written = 0;
    const bool wrote =
        ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    DWORD code = wrote ? ERROR_SUCCESS : ::GetLastError();
    if (wrote && written == line.size() && !::FlushFileBuffers(file)) {
        code = ::GetLastError();
    }
    GiveAppendTurn(file);
    if (!wrote || code != ERROR_SUCCESS) {
        throw Exception("Не удалось записать отчёт " + m_path + ": " + SystemText(code));
    }
    if (written != line.size()) {
        throw Exception("Не удалось записать отчёт " + m_path + ": записано " +
                        std::to_string(written) + " байт из " + std::to_string(line.size()));
    }
}

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) {
        return {};
    }
    return Utf8FromWide({name, size});
}

std::string AbsoluteFilePath(const std::string& file) {
    // A name that is not UTF-8 is in the ANSI code page, as the loader takes it.
    std::wstring wide = WideFromUtf8(file);
    if (!IsUtf8(file)) {
        const int size = ::MultiByteToWideChar(CP_ACP, 0, file.data(),
                                               static_cast<int>(file.size()), nullptr, 0);
        wide.assign(static_cast<std::size_t>(size), L'\0');
        ::MultiByteToWideChar(CP_ACP, 0, file.data(), static_cast<int>(file.size()), wide.data(),
                              size);
    }
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return file;
    }
    std::vector<wchar_t> full(size);
    const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return file;
    }
    return Utf8FromWide({full.data(), length});
}

}  // namespace lumara::cli
