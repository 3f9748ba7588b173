// The metrics file replaced whole on Windows: MoveFileExW over a file that readers hold open.

#include "win32_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Exception.h"
#include "Files.h"
#include "MetricsFile.h"
#include "win32_text.h"

namespace lumara {
namespace {

// A reader's handle on the file, sharing what `share` says.
HANDLE OpenForReading(const std::string& path, DWORD share) {
    return ::CreateFileW(SystemFileName(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string ReadFromHandle(HANDLE file) {
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        text.append(buffer, read);
    }
    return text;
}

TEST(Win32MetricsFileTest, TemporaryNameCarriesTheProcessId) {
    EXPECT_EQ(metrics::TemporaryName("C:\\textfile\\lumara.prom"),
              "C:\\textfile\\lumara.prom." + std::to_string(::GetCurrentProcessId()) + ".tmp");
}

struct THoldCase {
    const char* name;
    DWORD share;  // how the reader shares the file

    friend void PrintTo(const THoldCase& c, std::ostream* out) { *out << c.name; }
};

class Win32MetricsHoldTest : public ::testing::TestWithParam<THoldCase> {};

// A reader holding the file makes the rename fail while it does, whether or not it shares the
// file's deletion (Windows 7 has no rename over an open file): the replacement is tried again
// until the reader lets go, within a moment, and the reader has read the old file whole.
TEST_P(Win32MetricsHoldTest, ReaderHoldingTheFileBrieflyDelaysTheReplacement) {
    test::TTempDir dir;
    const std::string path = dir.File("lumara.prom");
    metrics::ReplaceFileText(path, "old 1\n");
    const HANDLE reader = OpenForReading(path, GetParam().share);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::string read;
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        read = ReadFromHandle(reader);
        ::CloseHandle(reader);
    });
    std::string failure;
    try {
        metrics::ReplaceFileText(path, "new 2\n");
    } catch (const Exception& error) {
        failure = error.Message();
    }
    release.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(read, "old 1\n");
    EXPECT_EQ(test::ReadWholeFile(path), "new 2\n");
    EXPECT_FALSE(std::filesystem::exists(metrics::TemporaryName(path)));
}

INSTANTIATE_TEST_SUITE_P(
    Readers, Win32MetricsHoldTest,
    ::testing::Values(THoldCase{"SharingReadAndWrite", FILE_SHARE_READ | FILE_SHARE_WRITE},
                      THoldCase{"SharingDeletionToo",
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}),
    [](const auto& row) { return std::string(row.param.name); });

// A reader that never lets go: the replacement gives up with the system's reason, the old file
// and no temporary one left.
TEST(Win32MetricsFileTest, ReaderThatNeverLetsGoLeavesTheOldFile) {
    test::TTempDir dir;
    const std::string path = dir.File("lumara.prom");
    metrics::ReplaceFileText(path, "old 1\n");
    const HANDLE reader = OpenForReading(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::string failure;
    try {
        metrics::ReplaceFileText(path, "new 2\n");
    } catch (const Exception& error) {
        failure = error.Message();
    }
    EXPECT_EQ(ReadFromHandle(reader), "old 1\n");
    ::CloseHandle(reader);
    EXPECT_EQ(failure.rfind("Не удалось записать метрики " + path + ": ", 0), 0u) << failure;
    EXPECT_EQ(test::ReadWholeFile(path), "old 1\n");
    EXPECT_FALSE(std::filesystem::exists(metrics::TemporaryName(path)));
}

}  // namespace
}  // namespace lumara
