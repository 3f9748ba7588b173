#pragma once

#include <cstdint>
#include <string>

namespace lumara::test {

// One byte of a file locked exclusively, as another program appending to it holds its turn: on
// POSIX an open-file-description lock (F_OFD_SETLK), on Windows LockFileEx, each on a handle of
// its own. Released when the object goes, or at Release.
class THeldByte {
public:
    // Throws std::runtime_error when the file cannot be opened or the byte locked.
    THeldByte(const std::string& path, std::uint64_t offset);
    ~THeldByte();
    THeldByte(const THeldByte&) = delete;
    THeldByte& operator=(const THeldByte&) = delete;

    void Release();

private:
    std::intptr_t m_handle = -1;
    std::uint64_t m_offset = 0;
};

}  // namespace lumara::test
