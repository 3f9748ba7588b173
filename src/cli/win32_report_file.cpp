#include "win32_api.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "Report.h"
#include "win32_device_names.h"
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

// Appends of several programs take turns by an exclusive lock on kReportTurnByte: an
// append-only handle writes at the end of the file, but not every file system finds the end and
// writes there as one step (wine's does not), and two records written at the same end overwrite
// each other. The lock is held for one write and its flush.
constexpr auto kAppendTurnLook = std::chrono::milliseconds(5);

OVERLAPPED TurnByte() {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(kReportTurnByte & 0xFFFF'FFFFu);
    at.OffsetHigh = static_cast<DWORD>(kReportTurnByte >> 32);
    return at;
}

enum class TTurn {
    Taken,    // the lock is held, to be given back
    NoLocks,  // the file cannot be locked (a pipe, a device, a file system without locks): there
              // is nobody to take turns with, and the record goes without one
    NotHad,   // another holder kept it for all of the wait
};

// Takes the turn, waiting at most `wait` for another holder.
TTurn TakeAppendTurn(HANDLE file, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        OVERLAPPED at = TurnByte();
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            return TTurn::Taken;
        }
        const DWORD code = ::GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            return TTurn::NoLocks;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return TTurn::NotHad;
        }
        std::this_thread::sleep_for(kAppendTurnLook);
    }
}

void GiveAppendTurn(HANDLE file) {
    OVERLAPPED at = TurnByte();
    ::UnlockFileEx(file, 0, 1, 0, &at);
}

// Whether the file ends with anything but a line feed; false for an empty file, and when that
// cannot be read.
bool EndsInsideALine(HANDLE file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
        return false;
    }
    const auto at = static_cast<std::uint64_t>(size.QuadPart - 1);
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at & 0xFFFF'FFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    char last = '\n';
    DWORD got = 0;
    return ::ReadFile(file, &last, 1, &got, &where) && got == 1 && last != '\n';
}

Exception NotAFile(const std::string& path, const std::string& kind) {
    return Exception("Не удалось открыть отчёт " + path + ": не файл, а " + kind);
}

}  // namespace

TReportFile::TReportFile(const std::string& path, std::chrono::milliseconds turnWait)
    : m_path(path), m_turnWait(turnWait) {
    // A device takes no records, and opening one may act on it (a COM port raises its DTR, CON is
    // the console): it is refused by its name before anything is opened, NUL too. A pipe to a
    // collector is taken.
    const std::wstring name = WideFromUtf8(path);
    if (IsReservedDeviceName(name)) {
        throw NotAFile(path, "символьное устройство");
    }
    const bool pipe = IsPipeName(name);
    if (IsDeviceNamespaceName(name) && !pipe) {
        throw NotAFile(path, "устройство");
    }
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as it is
    // then, whoever else appends. FILE_READ_DATA is what a handle needs to lock a byte with, and
    // to see how the file ends. A pipe has no end: it is written as it is, which FILE_APPEND_DATA
    // alone does not allow there. A path longer than a plain path may be is opened through its
    // long form, as the firmware file is.
    const std::wstring opened = pipe ? name : SystemFileName(path);
    const HANDLE file = ::CreateFileW(
        opened.c_str(), pipe ? GENERIC_WRITE : (FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE),
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        pipe ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        throw Exception("Не удалось открыть отчёт " + path + ": " + SystemText(code));
    }
    // Looked at again on what was opened: a name may lead to a device in another way.
    const DWORD type = ::GetFileType(file) & ~static_cast<DWORD>(FILE_TYPE_REMOTE);
    if (type == FILE_TYPE_CHAR) {
        ::CloseHandle(file);
        throw NotAFile(path, "символьное устройство");
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    m_endReadable = type == FILE_TYPE_DISK;
}

TReportFile::~TReportFile() {
    ::CloseHandle(Handle(m_handle));
}

void TReportFile::Append(std::string_view line) {
    const HANDLE file = Handle(m_handle);
    const auto failed = [&](const std::string& why) {
        return Exception("Не удалось записать отчёт " + m_path + ": " + why);
    };
    std::lock_guard lock(m_mutex);
    const TTurn turn = TakeAppendTurn(file, m_turnWait);
    if (turn == TTurn::NotHad) {
        throw failed(TurnNotHadText(m_turnWait));
    }
    // With the turn the end stays where it is until this append is done. What an append before
    // left unfinished stays a line of its own.
    std::string text = m_endReadable && EndsInsideALine(file) ? "\n" : "";
    text += line;
    DWORD written = 0;
    const bool wrote =
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    DWORD code = wrote ? ERROR_SUCCESS : ::GetLastError();
    // A pipe is not flushed: its flush waits until its reader has read everything.
    if (wrote && written == text.size() && m_endReadable && !::FlushFileBuffers(file)) {
        code = ::GetLastError();
    }
    if (turn == TTurn::Taken) {
        GiveAppendTurn(file);
    }
    if (!wrote || code != ERROR_SUCCESS) {
        throw failed(SystemText(code));
    }
    if (written != text.size()) {
        throw failed("записано " + std::to_string(written) + " байт из " +
                     std::to_string(text.size()));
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
