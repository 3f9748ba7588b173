#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#ifdef _WIN32
#include "win32_api.h"
#endif

namespace lumara::trust {

// A regular file opened for reading by the platform (posix_/win32_trust_files.cpp): one handle,
// looked at once open, so that a FIFO or a device put in the file's place is neither waited on
// nor read. ReadSmallFile (Trust.cpp) reads it.
class TOpenFile {
public:
    virtual ~TOpenFile() = default;
    // Its size as the handle says when it was opened.
    virtual std::uint64_t Size() const = 0;
    // Reads up to `size` bytes into `into`: how many, 0 at its end. Throws lumara::Exception with
    // the system's text.
    virtual std::size_t Read(char* into, std::size_t size) = 0;
};

// Opens `path` when it is a regular file. Throws ENoSuchFile when there is none, and
// lumara::Exception with the reason when it cannot be opened: the system's text, "не обычный
// файл".
std::unique_ptr<TOpenFile> OpenRegularFile(const std::string& path);

#ifdef _WIN32
// Writes the program's own file name into a buffer of `size` characters as GetModuleFileNameW
// does: its length, `size` when it was cut short, 0 on a failure (GetLastError says which).
using TModuleFileName = std::function<DWORD(wchar_t* path, DWORD size)>;
// The "trusted-keys" folder beside the program that `moduleFileName` names (TrustedKeyFolder).
// Throws lumara::Exception with the system's text when the name cannot be had.
std::string KeyFolderBesideProgram(const TModuleFileName& moduleFileName);
#endif

}  // namespace lumara::trust
