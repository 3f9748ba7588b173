// lumara-flash's console on Windows: what the program changes of it is set back as it ends, and a
// log whose reader has gone told from other failed writes.

#include "win32_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "Files.h"
#include "Terminal.h"

namespace lumara {
namespace {

// The operator's console window outlives the program: the UTF-8 code page the program's lines
// need is set for the run only, and the console's input and output code pages are what they were
// before once the program ends (cmd's "chcp" shows 866 again, not 65001).
TEST(Win32TerminalTest, TheConsolesCodePagesAreSetBackAsTheProgramFoundThem) {
    if (::GetConsoleOutputCP() == 0 && (!::AllocConsole() || ::GetConsoleOutputCP() == 0)) {
        // Wine gives a console only to a program started on a terminal: ctest runs this case
        // again on a pseudo-terminal (lumara_win32_console_tests).
        GTEST_SKIP() << "no console";
    }
    const UINT input = ::GetConsoleCP();
    const UINT output = ::GetConsoleOutputCP();
    ASSERT_TRUE(::SetConsoleCP(866));
    ASSERT_TRUE(::SetConsoleOutputCP(866));
    cli::PrepareTerminal();
    EXPECT_EQ(::GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    cli::RestoreTerminal();
    EXPECT_EQ(::GetConsoleCP(), 866u);
    EXPECT_EQ(::GetConsoleOutputCP(), 866u);
    ::SetConsoleCP(input);
    ::SetConsoleOutputCP(output);
}

// The log goes to a pipe of Windows' own: the runs see between two blocks, without writing to
// it, that its reader has closed it.
TEST(Win32TerminalTest, AReaderThatClosesThePipeIsSeenWithoutAWrite) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
    const HANDLE stdoutBefore = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, write);
    const bool goneWhileRead = cli::StdoutReaderGone();
    ::CloseHandle(read);
    const bool goneOnceClosed = cli::StdoutReaderGone();
    ::SetStdHandle(STD_OUTPUT_HANDLE, stdoutBefore);
    ::CloseHandle(write);
    EXPECT_FALSE(goneWhileRead);
    EXPECT_TRUE(goneOnceClosed);
}

struct TFailedWrite {
    const char* name;
    bool readerGone;  // the write goes to a pipe whose reader has closed it, else to a file
                      // opened for reading only

    friend void PrintTo(const TFailedWrite& write, std::ostream* out) { *out << write.name; }
};

class Win32FailedWriteTest : public ::testing::TestWithParam<TFailedWrite> {};

// A line written through the C runtime, as the log's lines are, fails; whether the reader has
// gone is told by what the write left (msvcrt turns Windows' ERROR_NO_DATA into EINVAL, as it
// does other failures), and the runs stop on it only.
TEST_P(Win32FailedWriteTest, AGoneReaderIsToldFromAnotherFailure) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (GetParam().readerGone) {
        HANDLE read = nullptr;
        ASSERT_TRUE(::CreatePipe(&read, &handle, nullptr, 0));
        ::CloseHandle(read);
    } else {
        const test::TTempDir dir;
        const std::string path = dir.Write("log.txt", "");
        handle = ::CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    }
    const int fd =
        ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    std::FILE* out = ::_fdopen(fd, "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("Открываем COM5\n", out);
    const bool failed = std::fflush(out) != 0 && std::ferror(out) != 0;
    const bool gone = cli::WriteFailedForGoneReader();
    std::fclose(out);
    EXPECT_TRUE(failed);
    EXPECT_EQ(gone, GetParam().readerGone);
}

INSTANTIATE_TEST_SUITE_P(Writes, Win32FailedWriteTest,
                         ::testing::Values(TFailedWrite{"ToAPipeWithoutAReader", true},
                                           TFailedWrite{"ToAFileOpenedForReading", false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumara
