// The report file on POSIX: an append that the system cuts short.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Exception.h"
#include "Files.h"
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

}  // namespace
}  // namespace lumara
