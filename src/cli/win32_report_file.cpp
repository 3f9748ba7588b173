#include "win32_api.h"

#include <string>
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

}  // namespace

TReportFile::TReportFile(const std::string& path) : m_path(path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as it is
    // then, whoever else appends.
    const HANDLE file = ::CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    DWORD written = 0;
    if (!::WriteFile(Handle(m_handle), line.data(), static_cast<DWORD>(line.size()), &written,
                     nullptr)) {
        const DWORD code = ::GetLastError();
        throw Exception("Не удалось записать отчёт " + m_path + ": " + SystemText(code));
    }
    if (written != line.size()) {
        throw Exception("Не удалось записать отчёт " + m_path + ": записано " +
                        std::to_string(written) + " байт из " + std::to_string(line.size()));
    }
    if (!::FlushFileBuffers(Handle(m_handle))) {
        const DWORD code = ::GetLastError();
        throw Exception("Не удалось записать отчёт " + m_path + ": " + SystemText(code));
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
