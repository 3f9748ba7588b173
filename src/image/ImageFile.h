#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Exception.h"

namespace lumara {

// The firmware file's name leads to something that is not a file: a device or a socket. It is
// refused before it is opened, as opening a device may act on it (a serial port raises DTR).
class ENotAFile : public Exception {
public:
    // `kind`: what it is instead, e.g. "символьное устройство"; empty when it has no name.
    ENotAFile(const std::string& fileName, const std::string& kind)
        : Exception(fileName + (kind.empty() ? " — не обычный файл" : " — не файл, а " + kind)) {}
};

// A firmware file held open for reading, exclusively: while it is held no other process can take
// it (on POSIX an exclusive advisory lock, on Windows a handle without sharing).
class TImageFile {
public:
    TImageFile() = default;
    ~TImageFile() { Close(); }
    TImageFile(TImageFile&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kNone; }
    TImageFile& operator=(TImageFile&& other) noexcept {
        if (this != &other) {
            Close();
            m_handle = other.m_handle;
            other.m_handle = kNone;
        }
        return *this;
    }
    TImageFile(const TImageFile&) = delete;
    TImageFile& operator=(const TImageFile&) = delete;

    // Opens an existing file. Throws EOSError with the system's code and text on failure,
    // including a file that another holder has open, and ENotAFile, before opening anything,
    // for a name that leads to a device or a socket. A FIFO is taken as a file.
    static TImageFile Open(const std::string& fileName);

    // The file's length in bytes, found by seeking to the end; the position is back at the start
    // afterwards. Throws EOSError.
    std::uint64_t Measure();

    // Reads up to `size` bytes. Returns fewer only at the end of the file, `error` then 0, or on
    // a read error, `error` then the system's code (errno, GetLastError); never throws.
    std::size_t Read(char* buffer, std::size_t size, int& error) noexcept;

    // The system's text for a code Read gave, without trailing blanks, line breaks and full
    // stops.
    static std::string ErrorText(int code);

    bool IsOpen() const noexcept { return m_handle != kNone; }
    void Close() noexcept;

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone;
};

}  // namespace lumara
