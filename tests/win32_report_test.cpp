// The report file on Windows where it is no plain file.

#include "win32_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "Exception.h"
#include "Files.h"
#include "Report.h"
#include "win32_long_path.h"
#include "win32_text.h"

namespace lumara {
namespace {

// A report that is a pipe (a bench's collector reading the records as they come) cannot be
// locked: its records go without a turn, as on Linux, instead of every one failing.
TEST(Win32ReportFileTest, APipeTakesRecordsWithoutATurn) {
    const std::wstring name =
        L"\\\\.\\pipe\\lumara-report-test-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                             4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::string got;
    std::thread reader([&] {
        ::ConnectNamedPipe(server, nullptr);
        char buffer[256];
        DWORD read = 0;
        while (::ReadFile(server, buffer, sizeof buffer, &read, nullptr) && read > 0) {
            got.append(buffer, read);
        }
    });
    std::string error;
    try {
        std::string path(name.begin(), name.end());
        cli::TReportFile report(path);
        report.Append("{\"port\":\"COM5\",\"exit\":0}\n");
        report.Append("{\"port\":\"COM6\",\"exit\":0}\n");
    } catch (const Exception& e) {
        error = e.Message();
    }
    if (!error.empty()) {
        // The pipe has no writer then: the reader ends.
        const HANDLE client =
            ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE) {
            ::CloseHandle(client);
        }
    }
    reader.join();
    ::CloseHandle(server);
    EXPECT_EQ(error, "");
    EXPECT_EQ(got, "{\"port\":\"COM5\",\"exit\":0}\n{\"port\":\"COM6\",\"exit\":0}\n");
}

struct TDeviceReportCase {
    const char* name;
    const char* path;
    const char* kind;  // what the message calls it

    friend void PrintTo(const TDeviceReportCase& c, std::ostream* out) { *out << c.name; }
};

class DeviceAsReportTest : public ::testing::TestWithParam<TDeviceReportCase> {};

// A device named as the report is refused by its name, before it is opened: a COM port would
// have its DTR raised, CON is the console, and NUL would keep none of the records.
TEST_P(DeviceAsReportTest, IsRefusedBeforeItIsOpened) {
    const TDeviceReportCase& c = GetParam();
    try {
        cli::TReportFile report(c.path);
        FAIL() << "opened " << c.path;
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  std::string("Не удалось открыть отчёт ") + c.path + ": не файл, а " + c.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceAsReportTest,
    ::testing::Values(
        TDeviceReportCase{"ComPort", "COM6", "символьное устройство"},
        TDeviceReportCase{"ComPortInAFolder", "C:\\bench\\com6.jsonl", "символьное устройство"},
        TDeviceReportCase{"Nul", "NUL", "символьное устройство"},
        TDeviceReportCase{"Console", "CON", "символьное устройство"},
        TDeviceReportCase{"ComPortInTheDeviceNamespace", "\\\\.\\COM6", "символьное устройство"},
        TDeviceReportCase{"ComPortPastNine", "\\\\.\\COM16", "устройство"}),
    [](const auto& row) { return std::string(row.param.name); });

// A report in a folder deep enough that its path is longer than a plain path may be (MAX_PATH):
// opened through the long form, as the firmware file is, and its records appended.
TEST(Win32ReportFileTest, PathLongerThanMaxPathTakesRecords) {
    const test::TTempDir dir;
    const std::wstring path = test::DeepFolder(dir, 300) + L"\\report.jsonl";
    ASSERT_GT(path.size(), static_cast<std::size_t>(MAX_PATH));
    std::string error;
    try {
        cli::TReportFile report(Utf8FromWide(path));
        report.Append("{\"port\":\"COM5\",\"exit\":0}\n");
    } catch (const Exception& e) {
        error = e.Message();
    }
    EXPECT_EQ(error, "");
    std::ifstream in(std::filesystem::path(L"\\\\?\\" + path), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "{\"port\":\"COM5\",\"exit\":0}\n");
}

}  // namespace
}  // namespace lumara
