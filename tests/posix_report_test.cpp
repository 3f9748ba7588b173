// The report file on POSIX: an append that the system cuts short, what is not a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "Exception.h"
#include "Files.h"
#include "Pty.h"
#include "Report.h"
#include "Restored.h"
#include "posix_calls.h"

namespace lumara {
namespace {

// A disk with room for 200 more bytes: a longer write puts those and says so.
ssize_t WriteUntilFull(int fd, const void* bytes, std::size_t size) {
    return ::write(fd, bytes, std::min<std::size_t>(size, 200));
}

// A record cut short by a full disk is taken back: the file is left as it was, the error says
// how much went out, and the next record, once there is room, is a whole line after the others.
TEST(ReportShortWriteTest, PieceOfARecordIsTakenBack) {
    test::TTempDir dir;
    const std::string before = "{\"exit\":0}\n";
    const std::string path = dir.Write("report.jsonl", before);
    const std::string record = "{\"pad\":\"" + std::string(400, 'x') + "\"}\n";
    {
        test::TRestored injected(PosixCalls());
        PosixCalls().write = WriteUntilFull;
        cli::TReportFile report(path);
        try {
            report.Append(record);
            FAIL() << "a record written whole on a full disk";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Не удалось записать отчёт " + path + ": записано 200 байт из " +
                                       std::to_string(record.size()));
        }
        EXPECT_EQ(test::ReadWholeFile(path), before);
    }
    cli::TReportFile(path).Append(record);
    EXPECT_EQ(test::ReadWholeFile(path), before + record);
}

// A terminal named as the report (a pseudo-terminal here, as a serial port would be) is refused
// before it is opened: nothing reaches it, and the message says what it is.
TEST(ReportKindTest, TerminalIsRefused) {
    test::TPty pty;
    try {
        cli::TReportFile report(pty.Slave());
        report.Append("{\"exit\":0}\n");
        FAIL() << "took " << pty.Slave() << " as a report";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "Не удалось открыть отчёт " + pty.Slave() + ": не файл, а символьное устройство");
    }
    EXPECT_TRUE(pty.Receive().empty());
}

// So is a socket, which the open would refuse anyway, with a less clear reason.
TEST(ReportKindTest, SocketIsRefused) {
    test::TTempDir dir;
    const std::string path = dir.File("collector.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    try {
        cli::TReportFile report(path);
        FAIL() << "took a socket as a report";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Не удалось открыть отчёт " + path + ": не файл, а сокет");
    }
    ::close(fd);
}

// A FIFO is a collector reading the records as they come: it takes them.
TEST(ReportKindTest, FifoTakesRecords) {
    test::TTempDir dir;
    const std::string path = dir.File("collector");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = test::ReadWholeFile(path); });
    {
        cli::TReportFile report(path);
        report.Append("{\"exit\":0}\n");
    }
    reader.join();
    EXPECT_EQ(got, "{\"exit\":0}\n");
}

}  // namespace
}  // namespace lumara
