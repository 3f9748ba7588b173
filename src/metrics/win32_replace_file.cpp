#include "win32_api.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Exception.h"
#include "MetricsFile.h"
#include "win32_os_error.h"
#include "win32_text.h"

namespace lumara::metrics {
namespace {

std::string SystemText(DWORD code) {
    const std::string text = Win32ErrorText(code);
    return text.empty() ? "код " + std::to_string(code) : text;
}

// A reader that holds the file open (an exporter reading it this very moment) makes the rename
// fail for that moment, whether or not it shares the file's deletion: Windows 7 renames nothing
// over an open file. It is tried again for up to 1 s (a deadline: Windows may round each pause up
// to its timer's 15.6 ms): a reader on a busy machine (the 32-bit guest's emulation, on two cores)
// held it through 0.2 s of tries.
constexpr auto kRenameFor = std::chrono::seconds(1);
constexpr auto kRenamePause = std::chrono::milliseconds(5);

}  // namespace

std::string TemporaryName(const std::string& path) {
    return path + "." + std::to_string(::GetCurrentProcessId()) + ".tmp";
}

void RemoveStaleTemporaries(const std::string& path) {
    const auto slash = path.find_last_of("\\/:");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        ::FindFirstFileW(SystemFileName(folder + base + ".*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        // The pattern also finds 8.3 names and names with more dots: each checked whole.
        const std::string name = Utf8FromWide(found.cFileName);
        if (IsTemporaryOf(base, name) && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            ::DeleteFileW(SystemFileName(folder + name).c_str());
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

TMetricsLock::TMetricsLock(const std::string& path) : m_handle(0) {
    const std::string name = LockName(path);
    const HANDLE file = ::CreateFileW(SystemFileName(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw Exception("Не удалось записать метрики " + path + ": " +
                        SystemText(::GetLastError()));
    }
    OVERLAPPED at = {};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            ::CloseHandle(file);
            throw Exception("Файл метрик " + path + " уже пишет другой lumara-flash (занят замок " +
                            name + "): у каждого файла метрик один писатель");
        }
        // A file system without locks: the file is written without one.
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
}

TMetricsLock::~TMetricsLock() {
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));  // the lock goes with its handle
}

void ReplaceFileText(const std::string& path, std::string_view text) {
    const auto failed = [&](DWORD code) {
        return Exception("Не удалось записать метрики " + path + ": " + SystemText(code));
    };
    const std::wstring target = SystemFileName(path);
    const std::wstring temporary = SystemFileName(TemporaryName(path));
    const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw failed(::GetLastError());
    }
    const auto giveUp = [&](DWORD code) {
        ::CloseHandle(file);
        ::DeleteFileW(temporary.c_str());
        return failed(code);
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file, text.data() + done, piece, &written, nullptr)) {
            throw giveUp(::GetLastError());
        }
        if (written == 0) {
            throw giveUp(ERROR_DISK_FULL);
        }
        done += written;
    }
    // On the disk before it is renamed: after a power cut the file is the old one or the new one,
    // never an empty one.
    if (!::FlushFileBuffers(file)) {
        throw giveUp(::GetLastError());
    }
    if (!::CloseHandle(file)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        throw failed(code);
    }
    const auto deadline = std::chrono::steady_clock::now() + kRenameFor;
    for (;;) {
        if (::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return;
        }
        const DWORD code = ::GetLastError();
        if (std::chrono::steady_clock::now() >= deadline ||
            (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) {
            ::DeleteFileW(temporary.c_str());
            throw failed(code);
        }
        std::this_thread::sleep_for(kRenamePause);
    }
}

}  // namespace lumara::metrics
