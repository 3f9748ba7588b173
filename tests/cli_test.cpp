// lumara-flash's own parts: the SHA-256 it prints and records, the report's records and the
// report file, the ports it refuses, the station's loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Console.h"
#include "Exception.h"
#include "FileLock.h"
#include "Files.h"
#include "Flash.h"
#include "Interrupt.h"
#include "Metrics.h"
#include "MetricsFile.h"
#include "MetricsText.h"
#include "Report.h"
#include "Sha256.h"
#include "Station.h"
#include "TextWidth.h"

namespace lumara {
namespace {

using cli::HexDigest;
using cli::TSha256;
using Json = nlohmann::json;

// --- SHA-256 ------------------------------------------------------------------------------------

struct TShaVector {
    const char* name;
    std::string message;
    const char* digest;

    friend void PrintTo(const TShaVector& v, std::ostream* out) { *out << v.name; }
};

// The examples of the Secure Hash Standard (FIPS 180) for SHA-256, and the million "a"s of its
// long-message test.
const TShaVector kShaVectors[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks448Bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"TwoBlocks896Bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"MillionA", std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256Test : public ::testing::TestWithParam<TShaVector> {};

TEST_P(Sha256Test, WholeMessageGivesTheStandardsDigest) {
    TSha256 hash;
    hash.Update(GetParam().message);
    EXPECT_EQ(HexDigest(hash.Finish()), GetParam().digest);
}

// The file is hashed chunk by chunk as it is read: pieces of any size, empty ones too, give the
// digest of the whole.
TEST_P(Sha256Test, MessageInPiecesGivesTheSameDigest) {
    const std::string& message = GetParam().message;
    TSha256 hash;
    std::size_t at = 0;
    for (std::size_t piece = 0; at < message.size(); piece = (piece * 7 + 3) % 1000) {
        const std::size_t size = std::min(piece, message.size() - at);
        hash.Update(std::string_view(message).substr(at, size));
        at += size;
    }
    EXPECT_EQ(HexDigest(hash.Finish()), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(Fips180, Sha256Test, ::testing::ValuesIn(kShaVectors),
                         [](const auto& row) { return std::string(row.param.name); });

// --- The progress line ---------------------------------------------------------------------------

struct TFitCase {
    const char* name;
    std::string port;
    std::string rest;
    std::size_t columns;
    std::string line;

    friend void PrintTo(const TFitCase& c, std::ostream* out) { *out << c.name; }
};

class FitProgressLineTest : public ::testing::TestWithParam<TFitCase> {};

// A progress line takes one row of the terminal, whatever its port's name: a line that wrapped
// took two rows, and the redraw, one row up per port, left the rest of it on the screen.
TEST_P(FitProgressLineTest, TakesOneRow) {
    const TFitCase& c = GetParam();
    const std::string line = cli::FitProgressLine(c.port, c.rest, c.columns);
    EXPECT_EQ(line, c.line);
    if (c.columns > 0) {
        EXPECT_LT(DisplayWidth(line), c.columns) << line;
    }
}

// A /dev/serial/by-id link of 56 characters, and a progress line's text after it.
const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3-if00-p";
const std::string kRest = " 42%  128/305 байт  2.3 КиБ/с  осталось 0:01";

INSTANTIATE_TEST_SUITE_P(
    Widths, FitProgressLineTest,
    ::testing::Values(
        TFitCase{"Fits", "/dev/pts/4", kRest, 80, "/dev/pts/4  " + kRest},
        TFitCase{"UnknownWidth", kById, kRest, 0, kById + "  " + kRest},
        // 56 + 2 + 44 columns in 79: the name is cut in its middle to 33 columns.
        TFitCase{"LongNameIn80Columns", kById, kRest, 80,
                 "/dev/serial/by-i…RT_A10KZ3-if00-p  " + kRest},
        TFitCase{"ExactlyOneColumnShort", "/dev/pts/4", kRest, 57, "/dev/pts/4  " + kRest},
        // A name of 12 columns or fewer is kept whole: the end is cut off.
        TFitCase{"LastColumnKeptFree", "/dev/pts/4", kRest, 56,
                 "/dev/pts/4   42%  128/305 байт  2.3 КиБ/с  осталось 0:0"},
        // Too narrow for the rest and the name's shortest: the end is cut off.
        TFitCase{"NarrowTerminal", kById, kRest, 40, "/dev/s…f00-p   42%  128/305 байт  2.3 К"},
        TFitCase{"CyrillicName", "/dev/порт-номер-один-длинный", kRest, 50,
                 "/dev/п…инный   42%  128/305 байт  2.3 КиБ/с  оста"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Report records -----------------------------------------------------------------------------

using std::chrono::milliseconds;
using std::chrono::system_clock;

struct TTimeCase {
    std::int64_t millisecondsSinceEpoch;
    const char* text;
};

class IsoUtcTimeTest : public ::testing::TestWithParam<TTimeCase> {};

TEST_P(IsoUtcTimeTest, IsUtcWithMilliseconds) {
    EXPECT_EQ(
        cli::IsoUtcTime(system_clock::time_point(milliseconds(GetParam().millisecondsSinceEpoch))),
        GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, IsoUtcTimeTest,
                         ::testing::Values(TTimeCase{0, "1970-01-01T00:00:00.000Z"},
                                           TTimeCase{951782400001,
                                                     "2000-02-29T00:00:00.001Z"},  // a leap day
                                           TTimeCase{1797296587042, "2026-12-15T01:03:07.042Z"},
                                           TTimeCase{4102444799999, "2099-12-31T23:59:59.999Z"}),
                         [](const auto& row) { return "Year" + std::string(row.param.text, 4); });

cli::TRunRecord FailedRecord() {
    cli::TRunRecord record;
    record.start = system_clock::time_point(milliseconds(1797296587042));
    record.seconds = 1.23456;
    record.host = "bench-3";
    record.version = "1.1.0";
    record.port = "/dev/pts/7";
    record.adapter = {"0403", "6001", "FTDI", std::nullopt, "A10KZ3"};
    record.file = {"/srv/fw/прошивка.hex", std::string(64, 'a'),  1000, 500, std::nullopt, "valid",
                   "14F44F16E4DBFB7A",     "ЛУМАРА-М, версия 2.4"};
    record.sent = 2040;
    record.resends = 3;
    record.result = cli::TRunResultKind::Failed;
    record.exit = 1;
    record.error = "нет ответа от устройства";
    record.inFlight = cli::TBlockInFlight{3, 1020, 1026};
    return record;
}

// One line, every field under its name in the order the report gives them, what is not known as
// null.
TEST(ReportRecordTest, IsOneLineOfJsonWithEveryField) {
    const std::string line = cli::RecordLine(FailedRecord());
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    const Json record = Json::parse(line);
    const auto inOrder = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : inOrder.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "time",   "seconds",         "host",  "version", "port",   "adapter",
                        "file",   "sha256",          "chars", "bytes",   "blocks", "signature",
                        "signer", "trusted_comment", "sent",  "resends", "result", "exit",
                        "error",  "block",           "labels"}));
    EXPECT_EQ(record["time"], "2026-12-15T01:03:07.042Z");
    EXPECT_EQ(record["seconds"], 1.235);
    EXPECT_EQ(record["host"], "bench-3");
    EXPECT_EQ(record["version"], "1.1.0");
    EXPECT_EQ(record["port"], "/dev/pts/7");
    EXPECT_EQ(record["adapter"], (Json{{"vendor_id", "0403"},
                                       {"product_id", "6001"},
                                       {"manufacturer", "FTDI"},
                                       {"product", nullptr},
                                       {"serial", "A10KZ3"}}));
    EXPECT_EQ(record["file"], "/srv/fw/прошивка.hex");
    EXPECT_EQ(record["sha256"], std::string(64, 'a'));
    EXPECT_EQ(record["chars"], 1000);
    EXPECT_EQ(record["bytes"], 500);
    EXPECT_TRUE(record["blocks"].is_null());
    EXPECT_EQ(record["signature"], "valid");
    EXPECT_EQ(record["signer"], "14F44F16E4DBFB7A");
    EXPECT_EQ(record["trusted_comment"], "ЛУМАРА-М, версия 2.4");
    EXPECT_EQ(record["sent"], 2040);
    EXPECT_EQ(record["resends"], 3);
    EXPECT_EQ(record["result"], "failed");
    EXPECT_EQ(record["exit"], 1);
    EXPECT_EQ(record["error"], "нет ответа от устройства");
    EXPECT_EQ(record["block"], (Json{{"number", 3}, {"offset", 1020}, {"length", 1026}}));
}

TEST(ReportRecordTest, ResultIsNamedAndALoadedRunHasNoError) {
    cli::TRunRecord record = FailedRecord();
    record.result = cli::TRunResultKind::Loaded;
    record.exit = 0;
    record.error.reset();
    record.inFlight.reset();
    record.adapter = {};
    Json parsed = Json::parse(cli::RecordLine(record));
    EXPECT_EQ(parsed["result"], "loaded");
    EXPECT_TRUE(parsed["error"].is_null());
    EXPECT_TRUE(parsed["block"].is_null());
    for (const char* field : {"vendor_id", "product_id", "manufacturer", "product", "serial"}) {
        EXPECT_TRUE(parsed["adapter"][field].is_null()) << field;
    }
    record.result = cli::TRunResultKind::Port;
    record.exit = 3;
    EXPECT_EQ(Json::parse(cli::RecordLine(record))["result"], "port");
}

// A file name in another encoding than UTF-8 still makes a record that parses.
TEST(ReportRecordTest, TextThatIsNotUtf8StillGivesJson) {
    cli::TRunRecord record = FailedRecord();
    record.file.path = "/srv/fw/\xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE0.hex";  // Windows-1251
    const Json parsed = Json::parse(cli::RecordLine(record));
    EXPECT_EQ(parsed["file"],
              "/srv/fw/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF"
              "\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.hex");
}

// --- The report file ----------------------------------------------------------------------------

TEST(ReportFileTest, AppendsToWhatIsThereAndMakesAMissingFile) {
    test::TTempDir dir;
    const std::string kept = dir.Write("kept.jsonl", "{\"a\":1}\n");
    {
        cli::TReportFile report(kept);
        report.Append("{\"b\":2}\n");
        report.Append("{\"c\":3}\n");
    }
    EXPECT_EQ(test::ReadWholeFile(kept), "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
    const std::string fresh = dir.File("fresh.jsonl");
    cli::TReportFile report(fresh);
    report.Append("{\"d\":4}\n");
    EXPECT_EQ(test::ReadWholeFile(fresh), "{\"d\":4}\n");
}

// Two report objects on one file, as two programs have it: each record goes to the end as it is
// when written, not over the other's.
TEST(ReportFileTest, TwoWritersOfOneFileBothAppend) {
    test::TTempDir dir;
    const std::string path = dir.File("report.jsonl");
    cli::TReportFile first(path);
    cli::TReportFile second(path);
    first.Append("1\n");
    second.Append("2\n");
    first.Append("3\n");
    EXPECT_EQ(test::ReadWholeFile(path), "1\n2\n3\n");
}

// Writers on one file appending at the same moment, each with a file of its own as programs on one
// bench have it: every line arrives whole, once, none written over another's.
TEST(ReportFileTest, WritersAppendingAtOnceLoseNoLine) {
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 50;
    test::TTempDir dir;
    const std::string path = dir.File("report.jsonl");
    std::vector<std::unique_ptr<cli::TReportFile>> files;
    for (int w = 0; w < kWriters; ++w) {
        files.push_back(std::make_unique<cli::TReportFile>(path));
    }
    const auto lineOf = [](int w, int k) {
        return "{\"writer\":" + std::to_string(w) + ",\"line\":" + std::to_string(k) +
               ",\"pad\":\"" + std::string(60, 'x') + "\"}\n";
    };
    std::vector<std::string> errors(kWriters);  // a writer's failure, kept for the check below
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            try {
                for (int k = 0; k < kLinesEach; ++k) {
                    files[w]->Append(lineOf(w, k));
                }
            } catch (const Exception& e) {
                errors[w] = e.Message();
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(errors, std::vector<std::string>(kWriters));
    std::multiset<std::string> lines;
    std::istringstream text(test::ReadWholeFile(path));
    for (std::string line; std::getline(text, line);) {
        lines.insert(line + "\n");
    }
    std::multiset<std::string> expected;
    for (int w = 0; w < kWriters; ++w) {
        for (int k = 0; k < kLinesEach; ++k) {
            expected.insert(lineOf(w, k));
        }
    }
    std::vector<std::string> lost;
    std::set_difference(expected.begin(), expected.end(), lines.begin(), lines.end(),
                        std::back_inserter(lost));
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_TRUE(lost.empty()) << lost.size() << " lines lost, the first: " << lost.front();
}

// What a report can end with before an append: an append that failed part way (a full disk) or a
// crash leaves an unfinished line.
struct TReportEndCase {
    const char* name;
    std::string before;
    bool unfinished;  // the file ends inside a line, which must stay a line of its own
    bool leftParses;  // that line is a whole record all the same, short of its line feed only

    friend void PrintTo(const TReportEndCase& c, std::ostream* out) { *out << c.name; }
};

class ReportEndTest : public ::testing::TestWithParam<TReportEndCase> {};

// The new record starts on a line of its own whatever the file ended with: every line of the file
// parses but an unfinished one, which stays as it was (and parses only when just its line feed is
// missing).
TEST_P(ReportEndTest, RecordStartsOnALineOfItsOwn) {
    const TReportEndCase& c = GetParam();
    test::TTempDir dir;
    const std::string path = dir.Write("report.jsonl", c.before);
    const std::string record = "{\"exit\":0,\"error\":null}\n";
    cli::TReportFile(path).Append(record);
    cli::TReportFile(path).Append(record);
    const std::string expected = c.before + (c.unfinished ? "\n" : "") + record + record;
    EXPECT_EQ(test::ReadWholeFile(path), expected);
    std::vector<std::string> lines;
    std::istringstream text(test::ReadWholeFile(path));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(),
              static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n')));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const bool broken = c.unfinished && !c.leftParses && k + 3 == lines.size();
        EXPECT_EQ(Json::accept(lines[k]), !broken) << "line " << k + 1 << ": " << lines[k];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReportEndTest,
    ::testing::Values(TReportEndCase{"Empty", "", false, false},
                      TReportEndCase{"WholeRecords", "{\"exit\":1}\n{\"exit\":3}\n", false, false},
                      // The first 200 bytes of a record, where a full disk cut it.
                      TReportEndCase{"TornRecord",
                                     "{\"exit\":1}\n{\"time\":\"2026-12-15T21:07:59.349Z\","
                                     "\"seconds\":0.001,\"host\":\"bench-3\",\"exit\":0,\"error",
                                     true, false},
                      TReportEndCase{"TornBeforeItsBrace", "{\"exit\":1}\n{\"exit\":0", true,
                                     false},
                      TReportEndCase{"JustItsLineFeedMissing", "{\"exit\":4}", true, true}),
    [](const auto& row) { return std::string(row.param.name); });

// An append waits while another program has its turn, and writes once the turn is given up.
TEST(ReportFileTest, AppendWaitsForTheTurnOfAnotherProgram) {
    test::TTempDir dir;
    const std::string path = dir.File("report.jsonl");
    cli::TReportFile report(path, std::chrono::seconds(5));
    test::THeldByte other(path, cli::kReportTurnByte);
    const auto start = std::chrono::steady_clock::now();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.Release();
    });
    report.Append("{\"b\":2}\n");
    const auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_EQ(test::ReadWholeFile(path), "{\"b\":2}\n");
}

// A program that keeps its turn longer than the wait: the record is not written, and the error
// says why.
TEST(ReportFileTest, TurnThatDoesNotComeLeavesTheRecordUnwritten) {
    test::TTempDir dir;
    const std::string path = dir.Write("report.jsonl", "{\"a\":1}\n");
    cli::TReportFile report(path, std::chrono::milliseconds(200));
    test::THeldByte other(path, cli::kReportTurnByte);
    try {
        report.Append("{\"b\":2}\n");
        FAIL() << "written without its turn";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Не удалось записать отчёт " + path +
                                   ": другая программа держит очередь на запись дольше 0.2 с");
    }
    EXPECT_EQ(test::ReadWholeFile(path), "{\"a\":1}\n");
}

TEST(ReportFileTest, FileThatCannotBeOpenedIsAnErrorNamingIt) {
    test::TTempDir dir;
    const std::string path = dir.File("no-such-folder/report.jsonl");
    try {
        cli::TReportFile report(path);
        FAIL() << "opened " << path;
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().rfind("Не удалось открыть отчёт " + path + ": ", 0), 0u)
            << e.Message();
    }
}

// --- A thread that cannot start
// -------------------------------------------------------------------

// A watch on ports that are all there from the start and stay.
class TPortsThere final : public TPortWatch {
public:
    bool Present(const std::string&) override { return true; }
    void Wait(std::chrono::milliseconds timeout) override {
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(10)));
    }
    void Wake() override {}
};

// A run of 1000 blocks of 5 ms that, as a real run does, stops after its block in flight when
// the program is asked to stop.
cli::TPortOutcome RunOfBlocks(const std::string& port, std::atomic<int>& blocksDone) {
    for (std::uint64_t block = 0; block < 1000; ++block) {
        if (const int stop = cli::StopRequested(); stop != 0) {
            return {port, stop, cli::EInterrupted(stop).Message(), block, 0.0};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++blocksDone;
    }
    return {port, cli::kExitLoaded, "Файл загружен.", 1000, 5.0};
}

// The second station's thread does not start (resources exhausted) while the first one's run is
// under way: the first run stops after its block as on Ctrl+C, the second port gets its error
// line, both count as failed in the summary, and the station ends with 1 instead of being killed.
TEST(StationThreadTest, ThreadThatDoesNotStartStopsTheStationAsCtrlCDoes) {
    cli::ForgetStopRequest();
    struct TForget {
        ~TForget() { cli::ForgetStopRequest(); }
    } forget;
    TPortsThere watch;
    std::atomic<int> blocksDone{0};
    int starts = 0;
    const cli::TStartThread start = [&](std::function<void()> body) {
        if (++starts == 2) {
            while (blocksDone < 3) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    };
    test::TTempDir dir;
    const std::string metricsPath = dir.File("lumara.prom");
    metrics::TMetricsFile metricsFile(metricsPath,
                                      metrics::TMetrics({"P1", "P2"}, {}, {"1.1.0", "fw.hex", ""},
                                                        true, std::chrono::system_clock::now()),
                                      {});
    metricsFile.Start();
    cli::TStationSettings settings;
    settings.settle = std::chrono::milliseconds(0);
    settings.metrics = &metricsFile;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = -1;
    {
        cli::TConsole console(false, false, false);
        status = cli::RunStation(
            {"P1", "P2"}, settings, watch,
            [&](const std::string& port, std::size_t) { return RunOfBlocks(port, blocksDone); },
            console, start);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(starts, 2);
    EXPECT_LT(blocksDone, 1000);
    const std::string notStarted =
        "не удалось запустить поток порта: " +
        std::make_error_code(std::errc::resource_unavailable_try_again).message();
    EXPECT_NE(err.find("P2: Ошибка: " + notStarted), std::string::npos) << err;
    EXPECT_NE(out.find("P2: устройство 1 — " + notStarted), std::string::npos) << out;
    EXPECT_NE(out.find("P1: устройство 1 — загрузка прервана: поток другого порта не запустился ("),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("всего: загружено 0, с ошибкой 2"), std::string::npos) << out;
    // The port whose thread did not start counts a failed run that never opened its port.
    const auto samples = test::ParseMetricsText(test::ReadWholeFile(metricsPath));
    EXPECT_EQ(
        test::MetricValue(samples, "lumara_runs_total", {{"port", "P2"}, {"result", "failed"}}), 1);
    EXPECT_EQ(test::MetricValue(samples, "lumara_run_duration_seconds_count", {{"port", "P2"}}), 0);
}

}  // namespace
}  // namespace lumara

namespace lumara {
namespace {

// --- One device named twice ----------------------------------------------------------------------

struct TTwiceCase {
    const char* name;
    std::vector<std::string> ports;
    const char* message;  // BadPortName's; nullptr: none

    friend void PrintTo(const TTwiceCase& c, std::ostream* out) { *out << c.name; }
};

class SamePortTwiceTest : public ::testing::TestWithParam<TTwiceCase> {};

// Names that are one device whatever the system; each platform's own (a link and its target,
// COM5 and com5) are in its link test.
TEST_P(SamePortTwiceTest, IsRefusedNamingBothAsGiven) {
    const TTwiceCase& c = GetParam();
    const auto message = cli::BadPortName(c.ports, false);
    if (c.message == nullptr) {
        EXPECT_FALSE(message) << *message;
    } else {
        EXPECT_EQ(message.value_or("(none)"), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SamePortTwiceTest,
    ::testing::Values(
        TTwiceCase{"SameNameTwice",
                   {"ttyV7", "ttyV8", "ttyV7"},
                   "Порт ttyV7 указан дважды: укажите его один раз."},
        TTwiceCase{"NetworkHostInAnotherCase",
                   {"rfc2217://Bench-Box:2217", "rfc2217://bench-box:2217"},
                   "Порты rfc2217://Bench-Box:2217 и rfc2217://bench-box:2217 — одно и то же "
                   "устройство: укажите его один раз."},
        TTwiceCase{"OneServerPortByBothProtocols",
                   {"tcp://[FD00::7]:4001", "RFC2217://[fd00::7]:4001"},
                   "Порты tcp://[FD00::7]:4001 и RFC2217://[fd00::7]:4001 — одно и то же "
                   "устройство: укажите его один раз."},
        TTwiceCase{"TwoServerPortsOfOneHost",
                   {"rfc2217://bench-box:2217", "rfc2217://bench-box:2218"},
                   nullptr},
        TTwiceCase{"TwoLocalPorts", {"ttyV7", "ttyV8"}, nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

// --- The station's loop -------------------------------------------------------------------------

// Ports that come when the test says so, and a wait that lasts its time-out unless woken; it
// counts the waits.
class TSimulatedPorts final : public TPortWatch {
public:
    explicit TSimulatedPorts(std::set<std::string> present) : m_present(std::move(present)) {}

    void Plug(const std::string& port) {
        std::lock_guard lock(m_mutex);
        m_present.insert(port);
        m_woken = true;
        m_wake.notify_all();
    }
    bool Present(const std::string& port) override {
        std::lock_guard lock(m_mutex);
        return m_present.contains(port);
    }
    void Wait(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_mutex);
        ++m_waits;
        m_wake.wait_for(lock, timeout, [&] { return m_woken; });
        m_woken = false;
    }
    void Wake() override {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        m_wake.notify_all();
    }
    int Waits() {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::set<std::string> m_present;
    bool m_woken = false;
    int m_waits = 0;
};

struct TStationLoopCase {
    const char* name;
    std::uint64_t count;
    bool secondThereFromTheStart;  // else P2 comes as P1's run starts
    bool stopDuringTheRun;         // Ctrl+C while P2 settles, P1's block in flight going on
    int status;
    const char* total;

    friend void PrintTo(const TStationLoopCase& c, std::ostream* out) { *out << c.name; }
};

class StationLoopTest : public ::testing::TestWithParam<TStationLoopCase> {
protected:
    void SetUp() override { cli::ForgetStopRequest(); }
    void TearDown() override { cli::ForgetStopRequest(); }
};

// While P1's run of 600 ms goes on, P2 settles (200 ms) but may not start: the count is reached,
// or a stop was asked for (50 ms into the run, P2 still settling). Only P1 runs, and the station
// waits for its end without spinning: a wait is its full time-out (the stop check's 250 ms) or
// ends at the run's end, so a handful in all, where a wait for a settle time gone by returns at
// once, thousands of times.
TEST_P(StationLoopTest, PortThatMayNotRunIsNotRunAndNotSpunOn) {
    const TStationLoopCase& c = GetParam();
    TSimulatedPorts watch(c.secondThereFromTheStart ? std::set<std::string>{"P1", "P2"}
                                                    : std::set<std::string>{"P1"});
    std::set<std::string> ran;
    std::mutex ranMutex;
    cli::TStationSettings settings;
    settings.settle = std::chrono::milliseconds(200);
    settings.count = c.count;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = -1;
    {
        cli::TConsole console(false, false, false);
        status = cli::RunStation(
            {"P1", "P2"}, settings, watch,
            [&](const std::string& port, std::size_t) {
                {
                    std::lock_guard lock(ranMutex);
                    ran.insert(port);
                }
                watch.Plug("P2");
                if (c.stopDuringTheRun) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    cli::RequestStop(cli::kStopInterrupt);
                }
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(c.stopDuringTheRun ? 550 : 600));
                return c.stopDuringTheRun
                           ? cli::TPortOutcome{port, cli::kStopInterrupt,
                                               cli::EInterrupted(cli::kStopInterrupt).Message(), 8,
                                               0.4}
                           : cli::TPortOutcome{port, cli::kExitLoaded, "Файл загружен.", 8, 0.4};
            },
            console);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ran, std::set<std::string>{"P1"});
    EXPECT_NE(out.find(c.total), std::string::npos) << out;
    EXPECT_LE(watch.Waits(), 20);
}

INSTANTIATE_TEST_SUITE_P(
    States, StationLoopTest,
    ::testing::Values(TStationLoopCase{"CountReachedByPortsSettlingTogether", 1, true, false, 0,
                                       "всего: загружено 1, с ошибкой 0"},
                      TStationLoopCase{"StopWhileAnotherPortSettles", 0, false, true, 130,
                                       "всего: загружено 0, с ошибкой 1"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumara
