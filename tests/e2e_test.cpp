// lumara-flash as a command: several devices at once, bad usage, the file check and the port
// list, the report's records, against lumara-devsim. Like the end-to-end table
// (fault_matrix_test.cpp) it runs against this build by default and against the Windows build under
// wine with the environment of tests/support/FlashRig.h.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "DeviceServer.h"
#include "Firmware.h"
#include "FlashRig.h"
#include "MetricsText.h"
#include "NetServers.h"
#include "Prometheus.h"
#include "Pty.h"
#include "Signer.h"
#include "link/BlockTiming.h"
#include "link/ComPort.h"
#include "link/net/NetPort.h"

namespace lumara {
namespace {

using test::TFileKind;
using test::TFlashRig;
using test::TFlashTarget;
using Lines = std::vector<std::string>;

const TFlashTarget& Target() {
    return TFlashTarget::FromEnvironment();
}

class FlashTest : public ::testing::Test {
protected:
    TFlashRig rig{Target()};
};

// The SHA-256 of a file as coreutils' sha256sum gives it.
std::string Sha256Sum(const std::string& path) {
    test::TTempDir dir;
    test::TProcess sum({"sha256sum", "-b", path}, dir.File("out"));
    if (sum.Wait() != 0) {
        return "sha256sum failed";
    }
    return sum.Out().substr(0, 64);
}

TEST_F(FlashTest, PortThatDoesNotExistIsExitThreeWithTheReasonOnStderr) {
    const auto file = rig.MakeFile(TFileKind::Good);
    const std::string port = Target().missingPort;
    const auto run = rig.RunFlash({"--port", port, Target().FileArgument(file)});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(port), std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(std::max<std::size_t>(run.err.size(), 2) - 2), ".\n") << run.err;
    EXPECT_TRUE(run.lineEndsRight) << run.err;
}

TEST_F(FlashTest, BadUsageIsExitTwo) {
    EXPECT_EQ(rig.RunFlash({"-p", "/dev/null"}).status, 2);
    EXPECT_EQ(rig.RunFlash({"--frobnicate", "x"}).status, 2);
}

// One device named twice would get two runs at once, the second finding it busy as if another
// program held it: it is bad usage, refused before anything is opened, the message naming both
// as they were given.
enum class TTwice {
    SameName,            // -p PORT -p PORT
    LinkAndItsTarget,    // a /dev/serial/by-id-like link and the node it leads to (Linux)
    NameInAnotherCase,   // COM1 and com1 (Windows)
    DeviceNamespace,     // \\.\COM1 and COM1 (Windows)
    NetworkPortSpelled,  // rfc2217://LocalHost:P and tcp://localhost:P: one server port
};

struct TTwiceCase {
    const char* name;
    TTwice twice;
    bool station;

    friend void PrintTo(const TTwiceCase& c, std::ostream* out) { *out << c.name; }
};

class SamePortTwiceTest : public FlashTest, public ::testing::WithParamInterface<TTwiceCase> {};

TEST_P(SamePortTwiceTest, IsBadUsageAndNothingIsOpened) {
    const TTwiceCase& c = GetParam();
    if ((c.twice == TTwice::NameInAnotherCase || c.twice == TTwice::DeviceNamespace) &&
        !Target().Windows()) {
        GTEST_SKIP() << "Windows' port names";
    }
    if (c.twice == TTwice::LinkAndItsTarget && Target().Windows()) {
        GTEST_SKIP() << "a link to a pseudo-terminal of this machine";
    }
    const auto file = rig.MakeFile(TFileKind::Good);
    const std::string link = rig.Path("usb-FTDI_A10K-if00");
    const auto& device =
        rig.AddDevice(c.twice == TTwice::LinkAndItsTarget ? std::vector<std::string>{"--link", link}
                                                          : std::vector<std::string>{});
    std::string first = device.port;
    std::string second = device.port;
    switch (c.twice) {
        case TTwice::SameName:
            break;
        case TTwice::LinkAndItsTarget:
            ASSERT_EQ(std::filesystem::canonical(link), std::filesystem::canonical(device.port));
            first = link;
            break;
        case TTwice::NameInAnotherCase:
            std::transform(second.begin(), second.end(), second.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            break;
        case TTwice::DeviceNamespace:
            first = "\\\\.\\" + device.port;
            break;
        case TTwice::NetworkPortSpelled:
            first = "rfc2217://LocalHost:2217";
            second = "tcp://localhost:2217";
            break;
    }
    std::vector<std::string> args{"-p", first, "-p", second, Target().FileArgument(file)};
    if (c.station) {
        args.insert(args.begin(), {"--station", "--count", "1"});
    }
    const auto run = rig.RunFlash(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, first == second ? "Порт " + first + " указан дважды: укажите его один раз.\n"
                                       : "Порты " + first + " и " + second +
                                             " — одно и то же устройство: укажите его один раз.\n");
    EXPECT_TRUE(rig.Received(0).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, SamePortTwiceTest,
    ::testing::Values(TTwiceCase{"SameName", TTwice::SameName, false},
                      TTwiceCase{"SameNameToAStation", TTwice::SameName, true},
                      TTwiceCase{"LinkAndItsTarget", TTwice::LinkAndItsTarget, false},
                      TTwiceCase{"LinkAndItsTargetToAStation", TTwice::LinkAndItsTarget, true},
                      TTwiceCase{"NameInAnotherCase", TTwice::NameInAnotherCase, false},
                      TTwiceCase{"DeviceNamespace", TTwice::DeviceNamespace, false},
                      TTwiceCase{"NetworkPortSpelledTwoWays", TTwice::NetworkPortSpelled, false}),
    [](const auto& row) { return std::string(row.param.name); });

// A number outside an option's range is bad usage, before anything is opened: exit 2, the range
// in the message. Both programs are asked: lumara-flash and the simulator.
struct TRangeCase {
    const char* name;
    bool devsim;  // the simulator's option, else the flasher's
    std::vector<std::string> args;
    const char* message;  // what stderr starts with

    friend void PrintTo(const TRangeCase& c, std::ostream* out) { *out << c.name; }
};

class OptionRangeTest : public FlashTest, public ::testing::WithParamInterface<TRangeCase> {};

TEST_P(OptionRangeTest, NumberOutOfRangeIsExitTwoNamingTheRange) {
    const TRangeCase& c = GetParam();
    if (c.devsim && Target().Windows()) {
        GTEST_SKIP() << "the simulator is this machine's";
    }
    TFlashRig::TRun run;
    if (c.devsim) {
        test::TProcess devsim(
            [&] {
                std::vector<std::string> argv{Target().devsim};
                argv.insert(argv.end(), c.args.begin(), c.args.end());
                return argv;
            }(),
            rig.Path("devsim.out"), rig.Path("devsim.err"));
        run.status = devsim.Wait();
        run.out = devsim.Out();
        run.err = devsim.Err();
    } else {
        const auto file = rig.MakeFile(TFileKind::Good);
        std::vector<std::string> args{"--station", "-p", Target().missingPort};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(Target().FileArgument(file));
        run = rig.RunFlash(args);
    }
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionRangeTest,
    ::testing::Values(
        // Once turned into nanoseconds this overflowed, and the device was flashed at once.
        TRangeCase{"SettleOverflowing",
                   false,
                   {"--settle", "10000000000000"},
                   "--settle: Value 10000000000000 not in range 0 to 600000"},
        TRangeCase{"SettleNegative",
                   false,
                   {"--settle", "-1"},
                   "--settle: Value -1 not in range 0 to 600000"},
        TRangeCase{"CountNegative",
                   false,
                   {"--count", "-1"},
                   "--count: Value -1 not in range 0 to 1000000"},
        TRangeCase{"CountPastItsType",
                   false,
                   {"--count", "99999999999999999999999"},
                   "--count: Value 99999999999999999999999 not in range 0 to 1000000"},
        TRangeCase{"DevsimRejectNegative",
                   true,
                   {"--reject", "-1"},
                   "--reject: Value -1 not in range 0 to 1000000"},
        TRangeCase{"DevsimBlockPastItsType",
                   true,
                   {"--silent-from", "99999999999"},
                   "--silent-from: Value 99999999999 not in range 0 to 2147483647"},
        TRangeCase{"DevsimByteNegative",
                   true,
                   {"--stall-at-byte", "-1"},
                   "--stall-at-byte: Value -1 not in range 0 to 1000000000000"},
        TRangeCase{"DevsimBaudNegative",
                   true,
                   {"--baud", "-1"},
                   "--baud: Value -1 not in range 0 to 12000000"}),
    [](const auto& row) { return std::string(row.param.name); });

// The command line guesses no port: the machine's first serial port is often its console. The
// run has the machine's serial devices covered, so that a flasher that opened one all the same
// would meet an empty file and end with 3, not reach the console.
TEST_F(FlashTest, FileWithoutAPortOpensNothingAndNamesThePortsThereAre) {
    if (!Target().Windows() && !TFlashRig::CanCoverSerialDevices()) {
        GTEST_SKIP() << "a run without a port needs the serial devices covered (root)";
    }
    const auto file = rig.MakeFile(TFileKind::Good);
    const auto run = rig.RunFlash({Target().FileArgument(file)}, !Target().Windows());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    const Lines lines = test::SplitLines(run.err);
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0], "Не указан порт: назовите его ключом -p (lumara-flash -p ПОРТ FILE).");
    EXPECT_EQ(lines[2], std::string(kNetPortHint) + ".");
    if (Target().Windows()) {
        EXPECT_EQ(lines[1].rfind("Есть порты: COM1", 0), 0u) << lines[1];
        return;
    }
    std::string known;
    for (const auto& port : ListSerialPorts()) {
        known += (known.empty() ? "" : ", ") + port;
    }
    EXPECT_EQ(lines[1], known.empty()
                            ? "Последовательных портов не найдено."
                            : "Есть порты: " + known + " (подробнее: lumara-flash --list-ports).");
}

// With 10 000 blocks the block column grows past its heading; the table goes out whole into a
// file.
TEST_F(FlashTest, CheckWidensAColumnForItsLargestNumber) {
    std::string hex;
    for (int k = 0; k < 10000; ++k) {
        hex += "0000";
    }
    const auto file = rig.Dir().Write("fw.hex", hex);
    const auto run = rig.RunFlash({"--check", Target().FileArgument(file)});
    EXPECT_EQ(run.status, 0);
    const Lines& lines = run.lines;
    ASSERT_EQ(lines.size(), 10004u);
    EXPECT_EQ(lines[1], " блок  смещение  длина L  всего");
    for (int k = 1; k <= 10000; ++k) {
        char row[64];
        std::snprintf(row, sizeof row, "%5d  %8d  %7d  %5d", k, 2 * (k - 1), 0, 2);
        ASSERT_EQ(lines[static_cast<std::size_t>(k + 1)], row);
    }
    EXPECT_EQ(lines[10002], "блоков: 10000, байт образа: 20000, время на линии 115200 8N1: 2.60 с");
    EXPECT_EQ(lines.back(), "SHA-256 файла: " + Sha256Sum(file));
}

// --- Several devices in one command -------------------------------------------------------------

class MultiFlashTest : public FlashTest {
protected:
    // The flasher on every device's port and on `extraPorts`; the devices are stopped after it.
    TFlashRig::TRun FlashAll(const std::string& file, const Lines& extraPorts = {}) {
        std::vector<std::string> args;
        for (const auto& device : rig.Devices()) {
            args.insert(args.end(), {"-p", device.port});
        }
        for (const auto& port : extraPorts) {
            args.insert(args.end(), {"-p", port});
        }
        args.push_back(Target().FileArgument(file));
        auto run = rig.RunFlash(args);
        rig.StopDevices();
        return run;
    }
    // The summary row of one port, whole: the result column has blanks of its own.
    static std::string SummaryRow(const TFlashRig::TRun& run, const std::string& port) {
        for (const auto& line : run.lines) {
            if (line.rfind(port + " ", 0) == 0) {
                return line;
            }
        }
        return {};
    }
    // The bytes of the first `blocks` blocks of the Good file.
    static std::vector<std::uint8_t> FirstBlocks(int blocks) {
        const auto payloads = test::PayloadsOf(TFileKind::Good);
        const auto image = test::ChainImage(payloads);
        return {image.begin(),
                image.begin() + test::ChainEnds(payloads).at(static_cast<std::size_t>(blocks))};
    }
};

TEST_F(MultiFlashTest, EveryDeviceGetsTheImageAndOneFailureStopsNoOther) {
    const auto file = rig.MakeFile(TFileKind::Good);
    rig.AddDevice({});
    rig.AddDevice({"--silent-from", "2"});
    rig.AddDevice({"--always-reject", "--reject-byte", "13"});
    rig.AddDevice({"--reject", "3"});
    const auto run = FlashAll(file);
    EXPECT_EQ(run.status, 1) << run.err;

    const std::string opened = "Открыт файл " + Target().FileArgument(file) + " , прочитано " +
                               std::to_string(std::filesystem::file_size(file)) + " байт";
    const std::string results[] = {"Файл загружен.", "Ошибка: нет ответа от устройства",
                                   "Ошибка: ошибка CRC 13", "Файл загружен."};
    const int blocks[] = {5, 1, 0, 5};
    for (std::size_t k = 0; k < rig.Devices().size(); ++k) {
        const std::string& port = rig.Devices()[k].port;
        EXPECT_EQ(run.LinesOf(port),
                  (Lines{"Открываем " + port, opened, results[k], "Закрываем " + port}));
        EXPECT_EQ(rig.Received(k), FirstBlocks(blocks[k])) << port;
        const std::string row = SummaryRow(run, port);
        const std::string result = k == 0 || k == 3 ? results[k] : results[k].substr(14);
        EXPECT_NE(row.find(result), std::string::npos) << row;
        EXPECT_NE(row.find(" " + std::to_string(FirstBlocks(blocks[k]).size()) + " "),
                  std::string::npos)
            << row;
    }
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "escape codes in a pipe";
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.lineEndsRight);
}

TEST_F(MultiFlashTest, PortThatCannotBeOpenedGivesThreeAndTheOthersFinish) {
    const auto file = rig.MakeFile(TFileKind::Good);
    const std::string missing = Target().missingPort;
    rig.AddDevice({});
    rig.AddDevice({});
    const auto run = FlashAll(file, {missing});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(rig.Received(0), FirstBlocks(5));
    EXPECT_EQ(rig.Received(1), FirstBlocks(5));
    EXPECT_EQ(run.err.rfind(missing + ": Не удалось открыть порт", 0), 0u) << run.err;
    EXPECT_TRUE(run.LinesOf(missing).empty());
}

TEST_F(MultiFlashTest, BrokenFileIsReportedOnceAndNoPortIsOpened) {
    const auto file = rig.MakeFile(TFileKind::BrokenChain);
    rig.AddDevice({});
    rig.AddDevice({});
    const auto run = FlashAll(file);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines, Lines{"Ошибка: нарушение структуры файла"});
    EXPECT_TRUE(rig.Received(0).empty());
    EXPECT_TRUE(rig.Received(1).empty());
}

// --- The report: one record per port and run -----------------------------------------------------

using Json = nlohmann::json;

// The records of a report file, each line parsed as JSON on its own; a line that does not parse
// fails the test that reads it.
std::vector<Json> ReadRecords(const std::string& path) {
    std::vector<Json> records;
    for (const auto& line : test::SplitLines(test::ReadWholeFile(path))) {
        try {
            records.push_back(Json::parse(line));
        } catch (const Json::exception& e) {
            ADD_FAILURE() << "not a JSON line: '" << line << "': " << e.what();
        }
    }
    return records;
}

// Seconds since 1970 of a record's "time", which must be UTC in ISO 8601 with milliseconds; -1
// when it is not.
double RecordTime(const Json& time) {
    static const std::regex kIso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    if (!time.is_string() || !std::regex_match(time.get<std::string>(), kIso)) {
        return -1;
    }
    std::tm parts{};
    int milliseconds = 0;
    std::sscanf(time.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &parts.tm_year,
                &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                &milliseconds);
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<double>(::timegm(&parts)) + milliseconds / 1000.0;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string ThisHost() {
    char name[HOST_NAME_MAX + 1] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// Block sizes of the Good file: its 64, 0, 200, 1 and 30 payload bytes with their length fields.
const std::vector<std::uint64_t> kGoodBlocks{66, 2, 202, 3, 32};
constexpr std::uint64_t kGoodImage = 305;

class ReportTest : public FlashTest {
protected:
    void SetUp() override {
        file = rig.MakeFile(TFileKind::Good);
        report = rig.Path("report.jsonl");
        sha256 = Sha256Sum(file);
        version = rig.RunFlash({"--version"}).lines.at(0);
    }

    // Runs the flasher with a report on `ports`, the file last, noting the time around it.
    TFlashRig::TRun FlashWithReport(const Lines& ports, const std::string& fileName) {
        std::vector<std::string> args{"--report", report};
        for (const auto& port : ports) {
            args.insert(args.end(), {"-p", port});
        }
        args.push_back(Target().FileArgument(fileName));
        before = Now();
        auto run = rig.RunFlash(args);
        after = Now();
        rig.StopDevices();
        return run;
    }

    // What every record says whatever the run's result: when, where, which program, which file.
    void ExpectCommonFields(const Json& record, const std::string& port, double wall) const {
        const double time = RecordTime(record["time"]);
        EXPECT_GE(time, before - 0.01) << record["time"];
        EXPECT_LE(time, after) << record["time"];
        ASSERT_TRUE(record["seconds"].is_number()) << record;
        EXPECT_GE(record["seconds"].get<double>(), 0.0);
        EXPECT_LE(record["seconds"].get<double>(), wall);
        EXPECT_EQ(record["host"], ThisHost());
        EXPECT_EQ(record["version"], version);
        EXPECT_EQ(record["port"], port);
        // A pseudo-terminal has no adapter; the fields are there, each null.
        EXPECT_EQ(record["adapter"], (Json{{"vendor_id", nullptr},
                                           {"product_id", nullptr},
                                           {"manufacturer", nullptr},
                                           {"product", nullptr},
                                           {"serial", nullptr}}));
        EXPECT_EQ(record["file"], Target().FileArgument(file));
        EXPECT_EQ(record["sha256"], sha256);
        EXPECT_EQ(record["chars"], std::filesystem::file_size(file));
        EXPECT_EQ(record["bytes"], kGoodImage);
        EXPECT_EQ(record["blocks"], kGoodBlocks.size());
        // No key is trusted: nothing was checked, and the record says so.
        EXPECT_EQ(record["signature"], "unchecked");
        EXPECT_TRUE(record["signer"].is_null());
        EXPECT_TRUE(record["trusted_comment"].is_null());
        EXPECT_EQ(record["labels"], labels);
        EXPECT_EQ(record.size(), 21u) << record;
    }

    std::string file;
    std::string report;
    std::string sha256;
    std::string version;
    Json labels = Json::object();  // the --label labels every record carries
    double before = 0;
    double after = 0;
};

struct TReportCase {
    const char* name;
    std::vector<std::string> device;  // lumara-devsim's script; none: the port does not exist
    const char* result;
    int exit;
    const char* error;   // the record's error, or its start for a port's; null when loaded
    std::uint64_t sent;  // bytes written, resends included
    std::uint64_t resends;
    Json block = nullptr;  // the block the run ended on

    friend void PrintTo(const TReportCase& c, std::ostream* out) { *out << c.name; }
};

class ReportRowTest : public ReportTest, public ::testing::WithParamInterface<TReportCase> {};

TEST_P(ReportRowTest, RecordSaysHowTheRunWent) {
    const TReportCase& c = GetParam();
    std::string port = Target().missingPort;
    if (!c.device.empty()) {
        port = rig.AddDevice(c.device).port;
    }
    const auto run = FlashWithReport({port}, file);
    EXPECT_EQ(run.status, c.exit) << run.err;
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 1u) << test::ReadWholeFile(report);
    const Json& record = records[0];
    ExpectCommonFields(record, port, run.seconds);
    EXPECT_EQ(record["sent"], c.sent);
    EXPECT_EQ(record["resends"], c.resends);
    EXPECT_EQ(record["result"], c.result);
    EXPECT_EQ(record["exit"], c.exit);
    EXPECT_EQ(record["block"], c.block);
    if (c.error == nullptr) {
        EXPECT_TRUE(record["error"].is_null()) << record["error"];
    } else if (std::string(c.result) == "port") {
        ASSERT_TRUE(record["error"].is_string()) << record;
        EXPECT_EQ(record["error"].get<std::string>().rfind(c.error + port + ": ", 0), 0u)
            << record["error"];
    } else {
        EXPECT_EQ(record["error"], c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReportRowTest,
    ::testing::Values(
        TReportCase{"Loaded", {"--reject", "0"}, "loaded", 0, nullptr, kGoodImage, 0},
        // Every block rejected twice, then accepted: three sends of each.
        TReportCase{"Resends", {"--reject", "2"}, "loaded", 0, nullptr, 3 * kGoodImage, 10},
        // Blocks 1 and 2 accepted, block 3 sent once and never answered.
        TReportCase{"SilentDevice",
                    {"--silent-from", "3"},
                    "failed",
                    1,
                    "нет ответа от устройства",
                    66 + 2 + 202,
                    0,
                    Json{{"number", 3}, {"offset", 68}, {"length", 202}}},
        // The first block sent twelve times, all rejected.
        TReportCase{"RejectedTwelveTimes",
                    {"--always-reject", "--reject-byte", "13"},
                    "failed",
                    1,
                    "ошибка CRC 13",
                    12 * 66,
                    11,
                    Json{{"number", 1}, {"offset", 0}, {"length", 66}}},
        TReportCase{"PortThatDoesNotExist", {}, "port", 3, "Не удалось открыть порт ", 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Two ports at once: a record for each, the failure of one in its own record only.
TEST_F(ReportTest, EveryPortOfOneCommandHasItsRecord) {
    const std::string loaded = rig.AddDevice({}).port;
    const std::string silent = rig.AddDevice({"--silent-from", "1"}).port;
    const auto run = FlashWithReport({loaded, silent}, file);
    EXPECT_EQ(run.status, 1) << run.err;
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 2u) << test::ReadWholeFile(report);
    for (const Json& record : records) {
        ExpectCommonFields(record, record["port"] == loaded ? loaded : silent, run.seconds);
        if (record["port"] == loaded) {
            EXPECT_EQ(record["result"], "loaded");
            EXPECT_EQ(record["sent"], kGoodImage);
        } else {
            EXPECT_EQ(record["result"], "failed");
            EXPECT_EQ(record["error"], "нет ответа от устройства");
            EXPECT_EQ(record["sent"], kGoodBlocks[0]);
        }
    }
    EXPECT_NE(records[0]["port"], records[1]["port"]);
}

// A file that cannot be used is recorded for every port named, none of which is opened: what is
// known of the file is there, the blocks of a broken chain are not.
TEST_F(ReportTest, RefusedFileIsRecordedForEveryPortWithoutOpeningOne) {
    file = rig.MakeFile(TFileKind::BrokenChain);
    sha256 = Sha256Sum(file);
    const std::string first = rig.AddDevice({}).port;
    const std::string second = rig.AddDevice({}).port;
    const auto run = FlashWithReport({first, second}, file);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.lines, Lines{"Ошибка: нарушение структуры файла"});
    EXPECT_TRUE(rig.Received(0).empty());
    EXPECT_TRUE(rig.Received(1).empty());
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 2u) << test::ReadWholeFile(report);
    for (std::size_t k = 0; k < records.size(); ++k) {
        const Json& record = records[k];
        EXPECT_EQ(record["port"], k == 0 ? first : second);
        EXPECT_EQ(record["result"], "failed");
        EXPECT_EQ(record["exit"], 1);
        EXPECT_EQ(record["error"], "нарушение структуры файла");
        EXPECT_EQ(record["sha256"], sha256);
        EXPECT_EQ(record["chars"], 8);
        EXPECT_EQ(record["bytes"], 4);
        EXPECT_TRUE(record["blocks"].is_null());
        EXPECT_EQ(record["sent"], 0);
    }
}

// A report that cannot be written to is bad usage, found before any port is opened: a folder that
// does not exist, or a name that leads to a device, which takes no records and is not opened (a
// terminal here, where a serial port's DTR would be raised; on Windows COM6 and NUL).
enum class TBadReport { MissingFolder, Terminal, ComPort, Nul };

struct TBadReportCase {
    const char* name;
    TBadReport report;

    friend void PrintTo(const TBadReportCase& c, std::ostream* out) { *out << c.name; }
};

class BadReportTest : public ReportTest, public ::testing::WithParamInterface<TBadReportCase> {};

TEST_P(BadReportTest, IsBadUsageAndNoPortIsOpened) {
    const TBadReportCase& c = GetParam();
    const bool windowsName = c.report == TBadReport::ComPort || c.report == TBadReport::Nul;
    if (windowsName != Target().Windows() && c.report != TBadReport::MissingFolder) {
        GTEST_SKIP() << (windowsName ? "Windows' device names" : "a terminal of this machine");
    }
    std::optional<test::TPty> terminal;
    std::string said = ": ";  // what the message says after the report's name
    switch (c.report) {
        case TBadReport::MissingFolder:
            report = rig.Path("no-such-folder/report.jsonl");
            break;
        case TBadReport::Terminal:
            report = terminal.emplace().Slave();
            said = ": не файл, а символьное устройство.\n";
            break;
        case TBadReport::ComPort:
            report = "COM6";
            said = ": не файл, а символьное устройство.\n";
            break;
        case TBadReport::Nul:
            report = "NUL";
            said = ": не файл, а символьное устройство.\n";
            break;
    }
    const std::string port = rig.AddDevice({}).port;
    const auto run = FlashWithReport({port}, file);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, std::string("Не удалось открыть отчёт " + report + said).size()),
              "Не удалось открыть отчёт " + report + said);
    EXPECT_TRUE(rig.Received(0).empty());
    if (c.report == TBadReport::MissingFolder) {
        EXPECT_FALSE(std::filesystem::exists(report));
    }
    if (terminal) {
        EXPECT_TRUE(terminal->Receive().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, BadReportTest,
                         ::testing::Values(TBadReportCase{"MissingFolder",
                                                          TBadReport::MissingFolder},
                                           TBadReportCase{"Terminal", TBadReport::Terminal},
                                           TBadReportCase{"ComPort", TBadReport::ComPort},
                                           TBadReportCase{"Nul", TBadReport::Nul}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two programs on one bench append to one report at the same time, three ports each: every
// record is a whole line of its own, and none is lost. The devices answer at the pace of a 2400
// baud line, 1.3 s a run, so that both programs have the report open before either writes (a
// Windows program takes a while to start under wine), and their runs end about together.
//
// Each program reads a copy of the firmware of its own: the loader holds the file it reads
// exclusively, so a second program reading the same file at that very moment is refused.
TEST_F(ReportTest, TwoProgramsAppendingAtOnceTearNoLine) {
    constexpr int kPerProgram = 3;
    std::vector<std::vector<std::string>> commands(2, {"--report", report});
    std::set<std::string> ports;
    std::map<std::string, std::string> fileOf;  // port -> the copy its program read
    for (std::size_t p = 0; p < commands.size(); ++p) {
        const std::string copy = rig.Path("fw-" + std::to_string(p) + ".hex");
        std::filesystem::copy_file(file, copy);
        auto& args = commands[p];
        for (int k = 0; k < kPerProgram; ++k) {
            const std::string port = rig.AddDevice({"--baud", "2400"}).port;
            ports.insert(port);
            fileOf[port] = copy;
            args.insert(args.end(), {"-p", port});
        }
        args.push_back(Target().FileArgument(copy));
    }
    before = Now();
    std::vector<std::unique_ptr<test::TProcess>> programs;
    for (const auto& args : commands) {
        programs.push_back(rig.StartFlash(args));
    }
    for (auto& program : programs) {
        const auto run = rig.FinishFlash(*program);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    after = Now();
    rig.StopDevices();
    const std::string text = test::ReadWholeFile(report);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * kPerProgram) << text;
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 2u * kPerProgram) << text;
    std::set<std::string> recorded;
    for (const Json& record : records) {
        const std::string port = record["port"].get<std::string>();
        file = fileOf[port];
        ExpectCommonFields(record, port, after - before);
        EXPECT_EQ(record["result"], "loaded") << record["error"];
        recorded.insert(port);
    }
    EXPECT_EQ(recorded, ports);
}

// A report on a disk that fills up (an 8 KiB tmpfs with room for 200 more bytes): the record that
// does not fit is not written (exit 4, the reason on stderr) and leaves nothing behind; once there
// is room the next program's record is a whole line after the earlier ones, and every line parses.
TEST_F(ReportTest, RecordThatDoesNotFitLeavesNoPieceForTheNextToContinue) {
    if (Target().Windows() || !TFlashRig::CanCoverSerialDevices()) {
        GTEST_SKIP() << "a small tmpfs needs a private mount namespace (root)";
    }
    const std::string disk = rig.Path("disk");
    std::filesystem::create_directory(disk);
    report = disk + "/report.jsonl";
    // An earlier record that ends 200 bytes before the end of the disk's first page; a file
    // fills the second.
    const std::string earlier = "{\"pad\":\"" + std::string(4096 - 200 - 11, 'x') + "\"}\n";
    const std::string port = rig.AddDevice({}).port;
    const std::string script =
        "mount -t tmpfs -o size=8k tmpfs \"$0\" || exit 99; printf '%s\\n' \"$1\" > "
        "\"$0/report.jsonl\"; "
        "head -c 4096 /dev/zero > \"$0/fill\"; shift; \"$@\"; echo $? > \"$0/../first\"; "
        "rm \"$0/fill\"; \"$@\"; second=$?; cp \"$0/report.jsonl\" \"$0/../report.jsonl\"; exit "
        "$second";
    before = Now();
    const auto flash =
        rig.StartFlash({"--report", report, "-p", port, Target().FileArgument(file)}, false,
                       {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                        script, disk, earlier.substr(0, earlier.size() - 1)});
    const auto run = rig.FinishFlash(*flash);
    after = Now();
    rig.StopDevices();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::ReadWholeFile(rig.Path("first")), "4\n");
    const Lines errors = test::SplitLines(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_EQ(errors[0].rfind("Не удалось записать отчёт " + report + ": записано 200 байт из ", 0),
              0u)
        << errors[0];
    report = rig.Path("report.jsonl");  // the disk's report as it was left
    const std::string text = test::ReadWholeFile(report);
    ASSERT_EQ(text.substr(0, earlier.size()), earlier);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 2u) << text;
    ExpectCommonFields(records[1], port, after - before);
    EXPECT_EQ(records[1]["result"], "loaded");
}

// --- Stopped from outside -----------------------------------------------------------------------

// Twelve blocks of 2000 bytes, 2.1 s on a line at 115200 baud: a stop comes in the middle.
const std::vector<std::size_t> kPacedPayloads(12, 2000);

class StopTest : public FlashTest {
protected:
    void SetUp() override {
        if (Target().Windows()) {
            GTEST_SKIP() << "POSIX signals and pipes";
        }
        file = rig.Path("paced.hex");
        test::WriteChainFile(file, kPacedPayloads);
        rig.AddDevice({"--baud", "115200"});
    }

    // Waits until the device has accepted its first block; false after 10 s without one.
    bool FirstBlockAccepted() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            std::error_code ec;
            if (std::filesystem::file_size(rig.Devices()[0].received, ec) > 0 && !ec) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The device holds whole blocks from the start of the image, at least one and not all.
    void ExpectSomeWholeBlocks() {
        rig.StopDevices();
        const auto received = rig.Received(0);
        const auto ends = test::ChainEnds(kPacedPayloads);
        const auto image = test::ChainImage(kPacedPayloads);
        const auto whole = std::find(ends.begin(), ends.end(), received.size());
        ASSERT_NE(whole, ends.end()) << received.size() << " bytes is not a block boundary";
        EXPECT_GT(received.size(), 0u);
        EXPECT_LT(received.size(), image.size()) << "the stop was not taken";
        EXPECT_TRUE(std::equal(received.begin(), received.end(), image.begin()));
    }

    std::string file;
};

struct TStopCase {
    const char* name;
    int signal;
    int status;
    const char* reason;
};

class StopBySignalTest : public StopTest, public ::testing::WithParamInterface<TStopCase> {};

// The signal is taken after the block in flight: the run logs why it ended, closes the port and
// exits with 128 + the signal's number, as a shell shows a program the signal killed.
TEST_P(StopBySignalTest, StopsAfterTheBlockInFlightAndClosesThePort) {
    const TStopCase& c = GetParam();
    const std::string& port = rig.Devices()[0].port;
    const auto flash = rig.StartFlash({"-p", port, file});
    ASSERT_TRUE(FirstBlockAccepted());
    ::kill(flash->Pid(), c.signal);
    const auto run = rig.FinishFlash(*flash);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.lines,
              (Lines{"Открываем " + port,
                     "Открыт файл " + file + " , прочитано " +
                         std::to_string(std::filesystem::file_size(file)) + " байт",
                     std::string("Ошибка: загрузка прервана: ") + c.reason, "Закрываем " + port}));
    EXPECT_EQ(run.err, "");
    ExpectSomeWholeBlocks();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopBySignalTest,
    ::testing::Values(TStopCase{"SIGINT", SIGINT, 130, "Ctrl+C (SIGINT)"},
                      TStopCase{"SIGTERM", SIGTERM, 143, "программу просят завершиться (SIGTERM)"},
                      TStopCase{"SIGHUP", SIGHUP, 129, "терминал закрыт (SIGHUP)"}),
    [](const auto& row) { return std::string(row.param.name); });

// Ctrl+C while a large file loads, with one port (the run reads the file after opening its port)
// and with two (the file is read and hashed once before any port is opened): the stop is taken
// between the pieces the file is read in, the run ends at once with the stop's status, nothing
// sent. (Before, it was heard only once the whole file had been read and converted.)
struct TLoadStopCase {
    const char* name;
    std::size_t ports;

    friend void PrintTo(const TLoadStopCase& c, std::ostream* out) { *out << c.name; }
};

class LoadStopTest : public FlashTest, public ::testing::WithParamInterface<TLoadStopCase> {
protected:
    void SetUp() override {
        if (Target().Windows()) {
            GTEST_SKIP() << "POSIX signals";
        }
    }
};

TEST_P(LoadStopTest, SigintWhileALargeFileLoadsEndsTheRunAtOnce) {
    const TLoadStopCase& c = GetParam();
    // 1 GiB of digits (one bad character at its very end): read whole it would take a second or
    // so and be refused there.
    const std::string file = rig.MakeFile(TFileKind::Huge);
    const auto size = std::filesystem::file_size(file);
    std::vector<std::string> args;
    for (std::size_t k = 0; k < c.ports; ++k) {
        args.insert(args.end(), {"-p", rig.AddDevice({}).port});
    }
    args.push_back(file);
    const auto flash = rig.StartFlash(args);
    // Under way: the flasher holds the file and has read some of it, not all.
    std::optional<std::uint64_t> read;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(read = test::OpenFilePosition(flash->Pid(), file)).value_or(0) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(flash->Pid(), SIGINT);
    const auto run = rig.FinishFlash(*flash);
    const double afterSignal =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    std::filesystem::remove(file);
    ASSERT_GT(read.value_or(0), 0u) << "the file was never seen read\n" << run.out << run.err;
    ASSERT_LT(*read, size) << "read whole before the signal: no stop during the load to test";

    EXPECT_EQ(run.status, 130) << run.out << run.err;
    const std::string stopped = "Ошибка: загрузка прервана: Ctrl+C (SIGINT)";
    const std::string& port = rig.Devices()[0].port;
    const Lines expected =
        c.ports == 1 ? Lines{"Открываем " + port, stopped, "Закрываем " + port} : Lines{stopped};
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(run.err, "");
    // Stamped by this process: the signal, then the flasher's end seen (0.5 s of it slack).
    EXPECT_LE(afterSignal, 1.0);
    rig.StopDevices();
    for (std::size_t k = 0; k < c.ports; ++k) {
        EXPECT_TRUE(rig.Received(k).empty()) << k;
    }
    std::cout << "[   INFO   ] " << c.name << ": " << *read << " of " << size
              << " bytes read at the signal, ended " << afterSignal << " s after it\n";
}

INSTANTIATE_TEST_SUITE_P(Loads, LoadStopTest,
                         ::testing::Values(TLoadStopCase{"OnePort", 1},
                                           TLoadStopCase{"TwoPortsReadOnce", 2}),
                         [](const auto& row) { return std::string(row.param.name); });

// The reader of the log goes away while blocks are being sent (it reads two lines, lets half a
// second of blocks go out, 2 or 3 of the 12, then closes the pipe; closing it at once raced the
// first block, and the run then rightly stopped before it). The flasher is not killed by SIGPIPE at
// its next line, nor does it send the rest unseen: it stops after the block in flight, closes the
// port and exits with 141.
TEST_F(StopTest, ReaderOfTheLogGoingStopsTheRunAtABlockBoundary) {
    const std::string& port = rig.Devices()[0].port;
    const auto flash = rig.StartFlash({"-p", port, file}, false,
                                      {"/bin/bash", "-c",
                                       "set -o pipefail; \"$@\" | { read -r l; echo \"$l\"; read "
                                       "-r l; sleep 0.5; exec 0<&-; sleep 1; }",
                                       "pipeline"});
    const auto run = rig.FinishFlash(*flash);
    EXPECT_EQ(run.status, 141) << run.err;
    EXPECT_EQ(run.lines, Lines{"Открываем " + port});
    ExpectSomeWholeBlocks();
}

// The log goes to a pipe whose reader has already closed it (the reader closes its end and says
// so before the flasher starts): the first line written fails, and the run stops before its
// first block with 141 and closes the port, on Linux and on Windows alike (msvcrt reports the
// failed write to such a pipe as EINVAL, not EPIPE). Nothing is sent: the device holds no byte.
// (Under wine the flasher writes to the pipe itself: cmake/wine-run would hold its output back
// until it has ended.)
TEST_F(FlashTest, LogToAPipeWithoutAReaderStopsTheRunBeforeItsFirstBlock) {
    const auto file = rig.MakeFile(TFileKind::Good);
    const std::string port = rig.AddDevice({}).port;
    const std::string closed = rig.Path("reader-closed");
    const auto flash = rig.StartFlash(
        {"-p", port, Target().FileArgument(file)}, false,
        {"/bin/bash", "-c",
         "set -o pipefail; closed=$1; shift; { while [ ! -e \"$closed\" ]; do sleep 0.01; done; "
         "LUMARA_WINE_RUN_AS_IS=1 exec \"$@\"; } | { exec 0<&-; : > \"$closed\"; }",
         "pipeline", closed});
    const auto run = rig.FinishFlash(*flash);
    rig.StopDevices();
    EXPECT_EQ(run.status, 141) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(rig.Received(0).empty()) << rig.Received(0).size() << " bytes were sent";
}

// --- The station: each device flashed as it is plugged in ----------------------------------------

class StationTest : public ReportTest {
protected:
    // A station link of this test's own: where a device appears when plugged in.
    std::string Socket(const std::string& name) const { return rig.Path(name); }

    // Plugs a device with `script` into `socket`: returns its index among the rig's devices.
    std::size_t Plug(const std::string& socket, std::vector<std::string> script = {}) {
        script.insert(script.end(), {"--link", socket});
        rig.AddDevice(script);
        return rig.Devices().size() - 1;
    }
    void Unplug(std::size_t device) { rig.Devices().at(device).process->Stop(); }

    // Waits until device `k` holds `bytes` bytes; false after 15 s.
    bool Holds(std::size_t k, std::size_t bytes) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            if (rig.Received(k).size() >= bytes) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The station's lines that start with `start`.
    static std::size_t LinesStarting(const test::TProcess& station, const std::string& start) {
        const Lines lines = test::SplitLines(station.Out());
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    }

    // Waits until the station has printed `count` lines that start with `start`; false after 15 s.
    bool Printed(const test::TProcess& station, const std::string& start, std::size_t count = 1) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            if (LinesStarting(station, start) >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<test::TProcess> StartStation(const Lines& ports, const Lines& options) {
        std::vector<std::string> args{"--station", "--report", report};
        args.insert(args.end(), options.begin(), options.end());
        for (const auto& port : ports) {
            args.insert(args.end(), {"-p", port});
        }
        args.push_back(Target().FileArgument(file));
        before = Now();
        return rig.StartFlash(args);
    }

    static std::vector<std::uint8_t> GoodImage() {
        return test::ChainImage(test::PayloadsOf(TFileKind::Good));
    }

    // The session's summary, the last lines of the station's log.
    static Lines Summary(const TFlashRig::TRun& run, std::size_t rows) {
        return rows + 2 <= run.lines.size() ? Lines(run.lines.end() - rows - 2, run.lines.end())
                                            : run.lines;
    }
};

// Plugging a device in and out is a simulator whose link appears as it starts and goes as it ends;
// the station watches the link. Wine lists a COM port whether or not a device is behind it, so a
// port's coming and going cannot be seen there.
class HotPlugTest : public StationTest {
protected:
    void SetUp() override {
        if (Target().Windows()) {
            GTEST_SKIP() << "wine lists a COM port whether or not its device is there: a port's "
                            "coming and going cannot be seen under wine";
        }
        StationTest::SetUp();
    }
};

// Three devices plugged into one station in turn, each left in a while after its run: each is
// loaded once, has its result line and its record, and the station ends after the third.
TEST_F(HotPlugTest, ThreeDevicesInARowAreEachLoadedOnce) {
    const std::string socket = Socket("ttyST0");
    const auto station = StartStation({socket}, {"--settle", "100", "--count", "3"});
    for (int k = 0; k < 3; ++k) {
        const std::size_t device = Plug(socket);
        const std::string result = socket + ": устройство " + std::to_string(k + 1) +
                                   " — Файл загружен. (" + std::to_string(kGoodImage) + " байт, ";
        ASSERT_TRUE(Printed(*station, result)) << station->Out();
        // Left in four settle times more: not flashed again.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Unplug(device);
        EXPECT_EQ(rig.Received(device), GoodImage()) << "device " << k;
        EXPECT_EQ(LinesStarting(*station, result), 1u) << station->Out();
        if (k < 2) {
            // Seen to go: the station waits for the next one.
            EXPECT_TRUE(Printed(*station, socket + ": ждём устройство", k + 2)) << station->Out();
        }
    }
    const auto run = rig.FinishFlash(*station);
    after = Now();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Summary(run, 1),
              (Lines{"порт" + std::string(socket.size() - 4, ' ') + "  загружено  с ошибкой",
                     socket + "          3          0", "всего: загружено 3, с ошибкой 0"}))
        << run.out;
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 3u) << test::ReadWholeFile(report);
    for (const Json& record : records) {
        ExpectCommonFields(record, socket, after - before);
        EXPECT_EQ(record["result"], "loaded");
        EXPECT_EQ(record["sent"], kGoodImage);
    }
}

// Two stations side by side: a device that fails on one stops neither, and is flashed again once
// it is plugged in again.
TEST_F(HotPlugTest, StationsOnTwoPortsAreIndependent) {
    const std::string first = Socket("ttyST0");
    const std::string second = Socket("ttyST1");
    const auto station = StartStation({first, second}, {"--settle", "50", "--count", "3"});
    const std::size_t silent = Plug(second, {"--silent-from", "2"});
    Plug(first);
    ASSERT_TRUE(Printed(*station, first + ": устройство 1 — Файл загружен.")) << station->Out();
    ASSERT_TRUE(Printed(*station, second + ": устройство 1 — нет ответа от устройства (66 байт, "))
        << station->Out();
    Unplug(silent);
    EXPECT_TRUE(Printed(*station, second + ": ждём устройство", 2)) << station->Out();
    const std::size_t again = Plug(second);
    ASSERT_TRUE(Holds(again, GoodImage().size())) << station->Out();
    const auto run = rig.FinishFlash(*station);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Summary(run, 2)[1], first + "          1          0") << run.out;
    EXPECT_EQ(Summary(run, 2)[2], second + "          1          1") << run.out;
    EXPECT_EQ(Summary(run, 2)[3], "всего: загружено 2, с ошибкой 1") << run.out;
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 3u) << test::ReadWholeFile(report);
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const Json& r) {
                                return r["port"] == second && r["result"] == "failed" &&
                                       r["error"] == "нет ответа от устройства";
                            }),
              1);
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const Json& r) { return r["result"] == "loaded"; }),
              2);
}

// A device pulled out before the settle time has passed is not flashed; plugged in to stay, it is.
TEST_F(HotPlugTest, DevicePulledOutWhileSettlingIsNotFlashed) {
    const std::string socket = Socket("ttyST0");
    const auto station = StartStation({socket}, {"--settle", "1500", "--count", "1"});
    const std::size_t brief = Plug(socket);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Unplug(brief);
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));
    EXPECT_TRUE(rig.Received(brief).empty()) << "flashed before it settled";
    const std::size_t staying = Plug(socket);
    ASSERT_TRUE(Holds(staying, GoodImage().size())) << station->Out();
    const auto run = rig.FinishFlash(*station);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadRecords(report).size(), 1u);
}

// A port that is there when the station starts is flashed after its settle time. This row also
// runs against the Windows flasher: wine lists the port from the start.
TEST_F(StationTest, PortThereFromTheStartIsFlashed) {
    const std::string port = rig.AddDevice({}).port;
    const auto station = StartStation({port}, {"--settle", "0", "--count", "1"});
    const auto run = rig.FinishFlash(*station);
    after = Now();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(rig.Received(0), GoodImage());
    ASSERT_GE(run.lines.size(), 6u) << run.out;
    EXPECT_EQ(run.lines[0], port + ": ждём устройство");
    EXPECT_EQ(run.lines[1], port + ": Открываем " + port);
    EXPECT_EQ(run.lines.back(), "всего: загружено 1, с ошибкой 0");
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 1u) << test::ReadWholeFile(report);
    ExpectCommonFields(records[0], port, after - before);
    EXPECT_EQ(records[0]["result"], "loaded");
}

// Two devices there together at the start, the count 1: the ports settle in the same pass, but
// only one of them is flashed. This row also runs against the Windows flasher.
TEST_F(StationTest, CountHoldsForPortsThatSettleTogether) {
    const std::string first = rig.AddDevice({}).port;
    const std::string second = rig.AddDevice({}).port;
    const auto station = StartStation({first, second}, {"--settle", "0", "--count", "1"});
    const auto run = rig.FinishFlash(*station);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "всего: загружено 1, с ошибкой 0") << run.out;
    const auto image = GoodImage();
    EXPECT_EQ(rig.Received(0).empty() + rig.Received(1).empty(), 1)
        << rig.Received(0).size() << " and " << rig.Received(1).size() << " bytes";
    EXPECT_TRUE(rig.Received(0) == image || rig.Received(1) == image);
    EXPECT_EQ(ReadRecords(report).size(), 1u) << test::ReadWholeFile(report);
}

// The count reached by one port's run (2.6 s: ten blocks to a 2400 baud device) while another has
// settled: the station waits for the run's end, as it waits for a device, instead of looking at
// the ports without a pause. Its CPU time is a small part of its wall time (a loop that does not
// wait takes nearly all of it).
TEST_F(StationTest, StationWaitingForARunToEndIdles) {
    if (Target().Windows()) {
        GTEST_SKIP() << "the CPU time of a program under wine is wine's as much as its own";
    }
    file = rig.Path("paced.hex");
    test::WriteChainFile(file, std::vector<std::size_t>(10, 60));
    rig.AddDevice({"--baud", "2400"});
    rig.AddDevice({"--baud", "2400"});
    const auto station = StartStation({rig.Devices()[0].port, rig.Devices()[1].port},
                                      {"--settle", "0", "--count", "1"});
    const test::TExit exit = station->WaitForExit();
    const auto run = rig.FinishFlash(*station);
    EXPECT_EQ(exit.status, 0) << run.err;
    EXPECT_GT(run.seconds, 2.0) << run.out;
    EXPECT_LT(exit.cpuSeconds, 0.3 * run.seconds) << run.seconds << " s";
    EXPECT_EQ(run.lines.back(), "всего: загружено 1, с ошибкой 0") << run.out;
}

// One device seen by three stations: its link in the watched folder, a second link to that one
// made as it comes (both settle together), and a third made once it has been flashed. It is
// flashed once, whichever station takes it, and the others do not flash it again.
TEST_F(HotPlugTest, LinksToOneDeviceInTheWatchedFolderGetOneRun) {
    const std::string socket = Socket("ttyST0");
    const Lines sockets{socket, Socket("ttyST1"), Socket("ttyST2")};
    const auto station = StartStation(sockets, {"--settle", "300"});
    // Once the station waits: at its start it refuses two names of one device as bad usage.
    ASSERT_TRUE(Printed(*station, sockets[2] + ": ждём устройство")) << station->Err();
    const std::size_t device = Plug(socket);
    std::filesystem::create_symlink("ttyST0", sockets[1]);
    ASSERT_TRUE(Holds(device, GoodImage().size())) << station->Out();
    const auto flashed = [&] {
        return LinesStarting(*station, sockets[0] + ": устройство ") +
               LinesStarting(*station, sockets[1] + ": устройство ") +
               LinesStarting(*station, sockets[2] + ": устройство ");
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (flashed() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::create_symlink("ttyST0", sockets[2]);
    // Left in five settle times more: not flashed again by any station.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(station->Pid(), SIGINT);
    const auto run = rig.FinishFlash(*station);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(Summary(run, 3).back(), "всего: загружено 1, с ошибкой 0") << run.out;
    EXPECT_EQ(rig.Received(device), GoodImage());
    EXPECT_EQ(ReadRecords(report).size(), 1u) << test::ReadWholeFile(report);
}

// Ctrl+C ends a station that waits at once, and one that flashes after the block in flight:
// the interrupted run is recorded as failed, and the session's summary is printed either way.
TEST_F(HotPlugTest, CtrlCEndsTheStationWithTheSessionsSummary) {
    const std::string socket = Socket("ttyST0");
    auto idle = StartStation({socket}, {});
    ASSERT_TRUE(Printed(*idle, socket + ": ждём устройство")) << idle->Out();
    ::kill(idle->Pid(), SIGINT);
    const auto idleRun = rig.FinishFlash(*idle);
    EXPECT_EQ(idleRun.status, 130) << idleRun.err;
    EXPECT_EQ(Summary(idleRun, 1).back(), "всего: загружено 0, с ошибкой 0") << idleRun.out;
    EXPECT_EQ(ReadRecords(report).size(), 0u);

    file = rig.Path("paced.hex");
    test::WriteChainFile(file, kPacedPayloads);
    const auto busy = StartStation({socket}, {"--settle", "0"});
    const std::size_t device = Plug(socket, {"--baud", "115200"});
    ASSERT_TRUE(Holds(device, 1));
    ::kill(busy->Pid(), SIGINT);
    const auto busyRun = rig.FinishFlash(*busy);
    EXPECT_EQ(busyRun.status, 130) << busyRun.err;
    EXPECT_EQ(Summary(busyRun, 1).back(), "всего: загружено 0, с ошибкой 1") << busyRun.out;
    const auto received = rig.Received(device);
    const auto ends = test::ChainEnds(kPacedPayloads);
    EXPECT_NE(std::find(ends.begin(), ends.end(), received.size()), ends.end())
        << received.size() << " bytes is not a block boundary";
    EXPECT_LT(received.size(), ends.back());
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 1u) << test::ReadWholeFile(report);
    EXPECT_EQ(records[0]["result"], "failed");
    EXPECT_EQ(records[0]["exit"], 130);
    EXPECT_EQ(records[0]["error"], "загрузка прервана: Ctrl+C (SIGINT)");
}

// --- The runs' figures: --metrics FILE
// ------------------------------------------------------------

// A run's metrics file, read back: Debian's promtool finds no fault in it, and its samples. The
// 32-bit guest's root has no promtool (LUMARA_NO_PROMTOOL): there the file is read back by the
// parser alone, which still refuses a line that is not a sample; the 64-bit lane runs the same
// cases through promtool.
std::vector<test::TMetricSample> CheckedMetrics(const std::string& path) {
    const std::string text = test::ReadWholeFile(path);
    if (std::getenv("LUMARA_NO_PROMTOOL") == nullptr) {
        const test::TPromtoolVerdict verdict = test::PromtoolCheck(path);
        EXPECT_EQ(verdict.status, 0) << verdict.said << text;
        EXPECT_EQ(verdict.said, "") << text;
    }
    try {
        return test::ParseMetricsText(text);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what() << "\n" << text;
        return {};
    }
}

const Lines kRunResults{
    "loaded",    "silent",       "stalled",           "rejected", "too_slow", "port_unavailable",
    "port_lost", "file_refused", "signature_refused", "stopped",  "failed"};

// The labels of these tests, a quote, a backslash and a line feed among them.
const Lines kLabelArgs{"--label", "line=3", "--label", "op=Иван \"Ваня\" C:\\fw\nсмена 2"};
const std::map<std::string, std::string> kLabels{{"line", "3"},
                                                 {"op", "Иван \"Ваня\" C:\\fw\nсмена 2"}};

class MetricsTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        metrics = rig.Path("lumara.prom");
        labels = Json(kLabels);
    }

    // The file as the flasher is given it.
    std::string Arg(const std::string& path) const { return Target().FileArgument(path); }

    // The counts of every result on `port`, each checked to be there.
    std::map<std::string, double> Runs(const std::vector<test::TMetricSample>& samples,
                                       const std::string& port) const {
        std::map<std::string, double> runs;
        for (const auto& result : kRunResults) {
            const auto value = test::MetricValue(samples, "lumara_runs_total",
                                                 {{"port", port}, {"result", result}});
            EXPECT_TRUE(value) << result;
            runs[result] = value.value_or(-1);
        }
        return runs;
    }

    // A station on `socket` with --metrics and the labels, three devices plugged into it in turn,
    // the second one silent, each pulled out after its result line and the next plugged in once
    // the station has seen it go: `waiting()` once the station waits for the first, `ran(k)`
    // after device k's result line, before it is pulled out. The station's run.
    TFlashRig::TRun ThreeDevicesOneSilent(const std::string& socket,
                                          const std::function<void()>& waiting,
                                          const std::function<void(std::size_t)>& ran) {
        Lines options{"--metrics", metrics, "--settle", "100", "--count", "3"};
        options.insert(options.end(), kLabelArgs.begin(), kLabelArgs.end());
        const auto station = StartStation({socket}, options);
        EXPECT_TRUE(Printed(*station, socket + ": ждём устройство")) << station->Err();
        waiting();
        const std::vector<Lines> devices{{}, {"--silent-from", "1"}, {}};
        for (std::size_t k = 0; k < devices.size(); ++k) {
            const std::size_t device = Plug(socket, devices[k]);
            EXPECT_TRUE(Printed(*station, socket + ": устройство " + std::to_string(k + 1) + " — "))
                << station->Out();
            ran(k);
            Unplug(device);
            if (k + 1 < devices.size()) {
                // Seen to go before the next comes, as a hand takes longer than the station.
                EXPECT_TRUE(Printed(*station, socket + ": ждём устройство", k + 2))
                    << station->Out();
            }
        }
        return rig.FinishFlash(*station);
    }

    std::string metrics;
};

struct TMetricsCase {
    const char* name;
    std::vector<std::string> device;  // lumara-devsim's script; none: the port does not exist
    const char* result;
    int exit;
    std::uint64_t resends;
    // NotUtf8Name: the good file under a name in CP1251, not UTF-8.
    enum TFile { Good, LineBlocks, Paced, Unsigned, BadCharacter, NotUtf8Name } file = Good;
    bool interrupt = false;            // Ctrl+C once the device holds its first block
    bool deviceTakesEverySend = true;  // the device received every byte sent

    friend void PrintTo(const TMetricsCase& c, std::ostream* out) { *out << c.name; }
};

class MetricsRowTest : public MetricsTest, public ::testing::WithParamInterface<TMetricsCase> {};

// After every kind of run the file passes promtool, and its counters are what the run did: one run
// of its result and none of the others, the bytes the device received, the resends it asked for;
// they agree with the run's report record. Every sample carries the --label labels.
TEST_P(MetricsRowTest, FileCountsWhatTheRunDid) {
    const TMetricsCase& c = GetParam();
    if (c.interrupt && Target().Windows()) {
        GTEST_SKIP() << "POSIX signals";
    }
    if (c.file == TMetricsCase::NotUtf8Name && Target().Windows()) {
        GTEST_SKIP() << "Windows names files in UTF-16";
    }
    std::unique_ptr<test::TSigner> signer;
    Lines args{"--metrics", Arg(metrics), "--report", Arg(report)};
    args.insert(args.end(), kLabelArgs.begin(), kLabelArgs.end());
    switch (c.file) {
        case TMetricsCase::Good:
            break;
        case TMetricsCase::LineBlocks:
            file = rig.MakeFile(TFileKind::LineBlocks);
            break;
        case TMetricsCase::Paced:
            file = rig.Path("paced.hex");
            test::WriteChainFile(file, kPacedPayloads);
            break;
        case TMetricsCase::Unsigned:
            // A key is trusted and the file carries no signature.
            signer = std::make_unique<test::TSigner>();
            args.insert(args.end(), {"--trusted-key", Arg(signer->PublicKey())});
            break;
        case TMetricsCase::BadCharacter:
            file = rig.Dir().Write("bad.hex", "0200AAzz11\n");
            break;
        case TMetricsCase::NotUtf8Name:
            file = rig.Dir().Write("fw\xcf\xf0.hex", test::ReadWholeFile(file));
            break;
    }
    const std::string stats = rig.Path("stats.txt");
    std::string port = Target().missingPort;
    if (!c.device.empty()) {
        Lines device = c.device;
        device.insert(device.end(), {"--stats", stats});
        port = rig.AddDevice(device).port;
    }
    args.insert(args.end(), {"-p", port, Arg(file)});
    before = Now();
    const auto flash = rig.StartFlash(args);
    if (c.interrupt) {
        ASSERT_TRUE(Holds(0, 1)) << "no block arrived";
        ::kill(flash->Pid(), SIGINT);
    }
    const auto run = rig.FinishFlash(*flash);
    after = Now();
    rig.StopDevices();
    EXPECT_EQ(run.status, c.exit) << run.out << run.err;

    const auto samples = CheckedMetrics(metrics);
    const auto runs = Runs(samples, port);
    for (const auto& [result, count] : runs) {
        EXPECT_EQ(count, result == c.result ? 1 : 0) << result;
    }
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 1u) << test::ReadWholeFile(report);
    const Json& record = records[0];
    EXPECT_EQ(record["labels"], labels);
    const auto sent = test::MetricValue(samples, "lumara_bytes_sent_total", {{"port", port}});
    const auto resends = test::MetricValue(samples, "lumara_block_resends_total", {{"port", port}});
    ASSERT_TRUE(sent && resends);
    EXPECT_EQ(*sent, record["sent"].get<double>());
    EXPECT_EQ(*resends, record["resends"].get<double>());
    EXPECT_EQ(*resends, static_cast<double>(c.resends));
    if (c.device.empty() || c.file == TMetricsCase::Unsigned ||
        c.file == TMetricsCase::BadCharacter) {
        EXPECT_EQ(*sent, 0);
    }
    if (!c.device.empty() && c.deviceTakesEverySend) {
        const std::string figures = test::ReadWholeFile(stats);
        std::smatch bytes;
        ASSERT_TRUE(std::regex_search(figures, bytes, std::regex("bytes=([0-9]+)"))) << figures;
        EXPECT_EQ(*sent, std::stod(bytes[1])) << figures;
    }
    // Timed only when it opened its port: a port that is not there, a file refused, are not.
    const bool opened = !c.device.empty() && c.file != TMetricsCase::Unsigned &&
                        c.file != TMetricsCase::BadCharacter;
    EXPECT_EQ(test::MetricValue(samples, "lumara_run_duration_seconds_count", {{"port", port}}),
              opened ? 1 : 0);
    if (!opened) {
        EXPECT_EQ(test::MetricValue(samples, "lumara_run_duration_seconds_bucket",
                                    {{"port", port}, {"le", "1"}}),
                  0);
    }
    EXPECT_EQ(test::MetricValue(samples, "lumara_run_duration_seconds_bucket",
                                {{"port", port}, {"le", "+Inf"}}),
              opened ? 1 : 0);
    const auto last = test::MetricSamples(samples, "lumara_last_run_timestamp_seconds");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].labels.at("result"), c.result);
    EXPECT_GE(last[0].value, before - 0.01);
    EXPECT_LE(last[0].value, after);
    const auto start = test::MetricValue(samples, "lumara_start_time_seconds");
    ASSERT_TRUE(start);
    EXPECT_GE(*start, before - 0.01);
    EXPECT_LE(*start, last[0].value);
    const auto info = test::MetricSamples(samples, "lumara_station_info");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].labels.at("version"), version);
    EXPECT_EQ(info[0].labels.at("firmware"), record["file"]);
    EXPECT_EQ(info[0].labels.at("firmware_sha256"),
              record["sha256"].is_string() ? record["sha256"].get<std::string>() : "");
    for (const auto& sample : samples) {
        for (const auto& [name, value] : kLabels) {
            EXPECT_EQ(sample.labels.count(name) ? sample.labels.at(name) : "-", value)
                << sample.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MetricsRowTest,
    ::testing::Values(
        TMetricsCase{"Loaded", {"--reject", "0"}, "loaded", 0, 0},
        // Every block rejected twice, then accepted: ten resends of the five blocks.
        TMetricsCase{"LoadedWithResends", {"--reject", "2"}, "loaded", 0, 10},
        TMetricsCase{"SilentDevice", {"--silent-from", "3"}, "silent", 1, 0},
        TMetricsCase{"RejectedTwelveTimes", {"--always-reject"}, "rejected", 1, 11},
        // The device stops reading in the middle of its second block, the line kept open.
        TMetricsCase{"StalledDevice",
                     {"--baud", "115200", "--stall-at-byte", "30000"},
                     "stalled",
                     1,
                     0,
                     TMetricsCase::LineBlocks,
                     false,
                     false},
        TMetricsCase{"PortThatDoesNotExist", {}, "port_unavailable", 3, 0},
        TMetricsCase{"UnsignedFileWithAKeyTrusted",
                     {"--reject", "0"},
                     "signature_refused",
                     1,
                     0,
                     TMetricsCase::Unsigned},
        TMetricsCase{
            "BadCharacter", {"--reject", "0"}, "file_refused", 1, 0, TMetricsCase::BadCharacter},
        TMetricsCase{"CtrlC", {"--baud", "115200"}, "stopped", 130, 0, TMetricsCase::Paced, true},
        TMetricsCase{
            "FileNameNotUtf8", {"--reject", "0"}, "loaded", 0, 0, TMetricsCase::NotUtf8Name}),
    [](const auto& row) { return std::string(row.param.name); });

// Several ports at once, each run counted on its own port, whichever ends first.
TEST_F(MetricsTest, SeveralPortsAreEachCounted) {
    const std::string good = rig.AddDevice({}).port;
    const std::string silent = rig.AddDevice({"--silent-from", "2"}).port;
    const auto run = rig.RunFlash({"--metrics", Arg(metrics), "-p", good, "-p", silent, "-p",
                                   Target().missingPort, Arg(file)});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    const auto samples = CheckedMetrics(metrics);
    const std::map<std::string, std::string> expected{
        {good, "loaded"}, {silent, "silent"}, {Target().missingPort, "port_unavailable"}};
    for (const auto& [port, ended] : expected) {
        const auto runs = Runs(samples, port);
        for (const auto& [result, count] : runs) {
            EXPECT_EQ(count, result == ended ? 1 : 0) << port << " " << result;
        }
    }
    EXPECT_EQ(test::MetricValue(samples, "lumara_bytes_sent_total", {{"port", good}}), kGoodImage);
    EXPECT_EQ(test::MetricValue(samples, "lumara_bytes_sent_total", {{"port", silent}}), 66 + 2);
}

// A device server that answers the first block and closes the connection before the second: the
// purge before that block finds the connection gone, and the run counts as a port lost, not as
// any other failure.
TEST_F(MetricsTest, ServerGoneBetweenBlocksIsPortLost) {
    test::TRfc2217Behaviour behaviour;
    behaviour.closeAtPurgeAfterBlocks = 1;
    const test::TRfc2217Server server(behaviour);
    const auto run = rig.RunFlash({"--metrics", Arg(metrics), "-p", server.Name(), Arg(file)});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto samples = CheckedMetrics(metrics);
    for (const auto& [result, count] : Runs(samples, server.Name())) {
        EXPECT_EQ(count, result == "port_lost" ? 1 : 0) << result << "\n" << run.out << run.err;
    }
    const Lines requests = server.Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string& r) { return r.rfind("BLOCK ", 0) == 0; }),
              1)
        << ::testing::PrintToString(requests);
}

// While a station writes the file, a second lumara-flash given the same file ends at its start,
// exit 4, saying so, before it opens its port; the station's file stays its own.
TEST_F(MetricsTest, SecondFlasherOfTheSameFileIsExitFourBeforeAnyPortIsOpened) {
    if (Target().Windows()) {
        GTEST_SKIP() << "a station under wine sees its COM port there from the start "
                        "(MetricsLockTest takes the lock under wine)";
    }
    const std::string socket = Socket("ttyST0");
    const auto station = StartStation({socket}, {"--metrics", metrics, "--count", "1"});
    ASSERT_TRUE(Printed(*station, socket + ": ждём устройство")) << station->Err();
    const std::string port = rig.AddDevice({}).port;
    const auto second = rig.RunFlash({"--metrics", Arg(metrics), "-p", port, Arg(file)});
    EXPECT_EQ(second.status, 4) << second.out << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Файл метрик " + metrics +
                              " уже пишет другой lumara-flash (занят замок " + metrics +
                              ".lock): у каждого файла метрик один писатель.\n");
    ::kill(station->Pid(), SIGINT);
    const auto run = rig.FinishFlash(*station);
    EXPECT_EQ(run.status, 130) << run.err;
    rig.StopDevices();
    EXPECT_TRUE(rig.Received(0).empty());
    const auto samples = CheckedMetrics(metrics);
    EXPECT_TRUE(
        test::MetricValue(samples, "lumara_port_state", {{"port", socket}, {"state", "waiting"}}));
    EXPECT_FALSE(
        test::MetricValue(samples, "lumara_runs_total", {{"port", port}, {"result", "loaded"}}));
}

struct TRefusedCase {
    const char* name;
    const char* result;
    bool station;

    friend void PrintTo(const TRefusedCase& c, std::ostream* out) { *out << c.name; }
};

class RefusedFileMetricsTest : public MetricsTest,
                               public ::testing::WithParamInterface<TRefusedCase> {};

// A firmware file refused before any port is opened counts one run of its result on every port,
// with or without --station, and times none: the factory sees why nothing was loaded.
TEST_P(RefusedFileMetricsTest, CountsOneRefusedRunOnEachPort) {
    const TRefusedCase& c = GetParam();
    std::unique_ptr<test::TSigner> signer;
    Lines args{"--metrics", Arg(metrics)};
    if (std::string(c.result) == "signature_refused") {
        signer = std::make_unique<test::TSigner>();
        args.insert(args.end(), {"--trusted-key", Arg(signer->PublicKey())});
    } else {
        file = rig.Dir().Write("bad.hex", "0200AAzz11\n");
    }
    if (c.station) {
        args.insert(args.end(), {"--station", "--count", "1"});
    }
    const Lines ports{Target().missingPort, Target().missingPort + "9"};
    for (const auto& port : ports) {
        args.insert(args.end(), {"-p", port});
    }
    args.push_back(Arg(file));
    const auto run = rig.RunFlash(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto samples = CheckedMetrics(metrics);
    for (const auto& port : ports) {
        for (const auto& [result, count] : Runs(samples, port)) {
            EXPECT_EQ(count, result == c.result ? 1 : 0) << port << " " << result;
        }
        EXPECT_EQ(test::MetricValue(samples, "lumara_run_duration_seconds_count", {{"port", port}}),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileMetricsTest,
    ::testing::Values(TRefusedCase{"FileRefused", "file_refused", false},
                      TRefusedCase{"SignatureRefused", "signature_refused", false},
                      TRefusedCase{"StationFileRefused", "file_refused", true},
                      TRefusedCase{"StationSignatureRefused", "signature_refused", true}),
    [](const auto& row) { return std::string(row.param.name); });

struct TBadMetricsCase {
    const char* name;
    const char* path;  // in the test's folder
    bool station;

    friend void PrintTo(const TBadMetricsCase& c, std::ostream* out) { *out << c.name; }
};

class BadMetricsTest : public MetricsTest, public ::testing::WithParamInterface<TBadMetricsCase> {};

// A metrics file that cannot be written is said at the start, exit 4, before any port is opened.
TEST_P(BadMetricsTest, IsExitFourBeforeAnyPortIsOpened) {
    const TBadMetricsCase& c = GetParam();
    rig.Dir().Write("a-file", "");
    std::filesystem::create_directory(rig.Path("a-folder.prom"));
    if (c.station && Target().Windows()) {
        GTEST_SKIP() << "a station under wine sees its COM port there from the start";
    }
    const std::string path = Arg(rig.Path(c.path));
    const std::string port = rig.AddDevice({}).port;
    Lines args{"--metrics", path, "-p", port, Arg(file)};
    if (c.station) {
        args.insert(args.begin(), {"--station", "--count", "1", "--settle", "0"});
    }
    const auto run = rig.RunFlash(args);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Не удалось записать метрики " + path + ": ", 0), 0u) << run.err;
    rig.StopDevices();
    EXPECT_TRUE(rig.Received(0).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadMetricsTest,
    ::testing::Values(TBadMetricsCase{"NoSuchFolder", "no/lumara.prom", false},
                      TBadMetricsCase{"FolderIsAFile", "a-file/lumara.prom", false},
                      TBadMetricsCase{"FileIsAFolder", "a-folder.prom", false},
                      TBadMetricsCase{"StationNoSuchFolder", "no/lumara.prom", true}),
    [](const auto& row) { return std::string(row.param.name); });

// A label that breaks Prometheus's rules, or one given twice, is bad usage: the rule is said and
// nothing is opened or written.
TEST_F(MetricsTest, BadLabelIsExitTwoWithTheRule) {
    const std::string port = rig.AddDevice({}).port;
    std::vector<std::pair<Lines, std::string>> cases{
        {{"--label", "3line=x"}, "[a-zA-Z_][a-zA-Z0-9_]*"},
        {{"--label", "__x=1"}, "«__»"},
        {{"--label", "port=COM1"}, "port, result, state, le"},
        {{"--label", "line"}, "ИМЯ=ЗНАЧЕНИЕ"},
        {{"--label", "line=3", "--label", "line=4"}, "Метка line указана дважды"}};
    if (!Target().Windows()) {
        // Windows hands the arguments over in its code page, made UTF-8 before they are read.
        cases.push_back({{"--label", "op=\xcf\xf0"}, "Метка op: значение не в UTF-8"});
    }
    for (const auto& [labelArgs, rule] : cases) {
        Lines args{"--metrics", Arg(metrics), "--report", Arg(report), "-p", port};
        args.insert(args.end(), labelArgs.begin(), labelArgs.end());
        args.push_back(Arg(file));
        const auto run = rig.RunFlash(args);
        EXPECT_EQ(run.status, 2) << labelArgs.back() << run.err;
        EXPECT_NE(run.err.find(rule), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(metrics));
    EXPECT_FALSE(std::filesystem::exists(report));
    rig.StopDevices();
    EXPECT_TRUE(rig.Received(0).empty());
}

// Three detectors plugged into one station in turn, the second one silent: the file then holds
// two loaded and one silent on that port, and shows the port's state as it goes.
TEST_F(MetricsTest, StationCountsEachDevicePluggedIn) {
    if (Target().Windows()) {
        GTEST_SKIP() << "wine lists a COM port whether or not its device is there";
    }
    const std::string socket = Socket("ttyST0");
    const auto state = [&] {
        // Replaced whole: any read is a whole file.
        const auto samples = test::ParseMetricsText(test::ReadWholeFile(metrics));
        std::string now;
        for (const auto& sample :
             test::MetricSamples(samples, "lumara_port_state", {{"port", socket}})) {
            if (sample.value == 1) {
                now += sample.labels.at("state");
            }
        }
        return now;
    };
    const auto run = ThreeDevicesOneSilent(
        socket, [&] { EXPECT_EQ(state(), "waiting"); },
        [&](std::size_t k) {
            if (k < 2) {
                // Done, and left in: the file says so while the station waits for it to go.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (state() != "unplugging" && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                EXPECT_EQ(state(), "unplugging") << k;
            }
        });
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "");
    const auto samples = CheckedMetrics(metrics);
    const auto runs = Runs(samples, socket);
    for (const auto& [result, count] : runs) {
        EXPECT_EQ(count, result == "loaded" ? 2 : result == "silent" ? 1 : 0) << result;
    }
    EXPECT_EQ(test::MetricValue(samples, "lumara_run_duration_seconds_count", {{"port", socket}}),
              3);
    EXPECT_EQ(test::MetricSamples(samples, "lumara_last_run_timestamp_seconds").size(), 2u);
    const auto records = ReadRecords(report);
    ASSERT_EQ(records.size(), 3u);
    double sent = 0;
    for (const auto& record : records) {
        EXPECT_EQ(record["labels"], labels);
        sent += record["sent"].get<double>();
    }
    EXPECT_EQ(test::MetricValue(samples, "lumara_bytes_sent_total", {{"port", socket}}), sent);
}

// The factory's view of that station, through the real programs: Debian's node_exporter serves
// the folder the station writes its file in, a Prometheus of the test's own scrapes it, and its
// query API answers two loaded runs and one failed, on the bench's labels.
TEST_F(MetricsTest, PrometheusAnswersTheStationsRuns) {
    if (Target().Windows()) {
        GTEST_SKIP() << "wine lists a COM port whether or not its device is there";
    }
    ASSERT_TRUE(test::TPrometheusBench::Available())
        << "prometheus and prometheus-node-exporter are needed (scripts/deps)";
    test::TTempDir textfiles;
    metrics = (textfiles.Path() / "lumara.prom").string();
    const test::TPrometheusBench bench(textfiles.Path());
    const auto run = ThreeDevicesOneSilent(
        Socket("ttyST0"), [] {}, [](std::size_t) {});
    EXPECT_EQ(run.status, 1) << run.err;
    bench.AwaitScrape();
    const auto byLine = [&](const std::string& expr) {
        std::map<std::string, double> counts;
        for (const auto& sample : bench.Query(expr)) {
            counts[sample.labels.at("line")] = sample.value;
        }
        return counts;
    };
    using TByLine = std::map<std::string, double>;
    EXPECT_EQ(byLine("sum by (line) (lumara_runs_total{result=\"loaded\"})"), (TByLine{{"3", 2}}))
        << bench.Logs();
    EXPECT_EQ(byLine("sum by (line) (lumara_runs_total{result!=\"loaded\"})"), (TByLine{{"3", 1}}))
        << bench.Logs();
}

// A full disk while the station runs: the writes fail, the last whole file stays, the reason is
// said once on stderr, and the runs go on; once there is room again the file has every run. The
// disk is a 64 KiB tmpfs in the flasher's own mount namespace, seen from here through
// /proc/PID/root.
TEST_F(MetricsTest, FullDiskLeavesTheLastWholeFileAndTheRunsGoOn) {
    if (Target().Windows()) {
        GTEST_SKIP() << "a station under wine sees its COM port there from the start";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a tmpfs of the test's own needs root (unshare --mount, mount -t tmpfs)";
    }
    const std::string disk = rig.Path("disk");
    std::filesystem::create_directory(disk);
    const std::string inside = disk + "/lumara.prom";
    const std::string socket = Socket("ttyST0");
    Lines args{"--station", "-q", "--settle", "0", "--metrics", inside, "-p", socket, file};
    const auto station = rig.StartFlash(
        args, false,
        {"unshare", "--mount", "--propagation", "private", "sh", "-c",
         "mount -t tmpfs -o size=64k lumara-metrics-test \"$0\" && exec \"$@\"", disk});
    ASSERT_TRUE(Printed(*station, socket + ": ждём устройство")) << station->Err();
    const std::string seen =
        "/proc/" + std::to_string(station->Pid()) + "/root" + inside;  // in its namespace
    const std::string started = test::ReadWholeFile(seen);
    ASSERT_NE(started, "") << "the file is not on the flasher's tmpfs";
    ASSERT_FALSE(std::filesystem::exists(inside)) << "the tmpfs is not the flasher's own";
    // The disk filled up to its last byte.
    const std::string filler = "/proc/" + std::to_string(station->Pid()) + "/root" + disk + "/fill";
    {
        std::FILE* fill = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(fill, nullptr);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() &&
               std::fflush(fill) == 0) {
        }
        std::fclose(fill);
    }
    for (int k = 0; k < 2; ++k) {
        const std::size_t device = Plug(socket);
        ASSERT_TRUE(Printed(*station,
                            socket + ": устройство " + std::to_string(k + 1) + " — Файл загружен."))
            << station->Out() << station->Err();
        Unplug(device);
        ASSERT_TRUE(Printed(*station, socket + ": ждём устройство", k + 2)) << station->Out();
    }
    EXPECT_EQ(test::ReadWholeFile(seen), started);
    const std::string err = station->Err();
    const std::string said = "Не удалось записать метрики " + inside + ": ";
    EXPECT_EQ(err.find(said), 0u) << err;
    EXPECT_EQ(err.find(said, 1), std::string::npos) << "said more than once:\n" << err;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(station->Pid()) + "/root" + disk)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // The lock file is held for the station's life; no temporary file is left.
    EXPECT_EQ(names, (Lines{"fill", "lumara.prom", "lumara.prom.lock"}))
        << "a temporary file is left";

    // Room again: the next run's write has them all.
    std::filesystem::remove(filler);
    const std::size_t device = Plug(socket);
    ASSERT_TRUE(Printed(*station, socket + ": устройство 3 — Файл загружен.")) << station->Out();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<double> loaded;
    while (loaded.value_or(0) < 3 && std::chrono::steady_clock::now() < until) {
        loaded = test::MetricValue(test::ParseMetricsText(test::ReadWholeFile(seen)),
                                   "lumara_runs_total", {{"port", socket}, {"result", "loaded"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(loaded, 3);
    Unplug(device);
    ::kill(station->Pid(), SIGINT);
    const auto run = rig.FinishFlash(*station);
    EXPECT_EQ(run.status, 130) << run.err;
}

// --- Progress lines on a terminal ----------------------------------------------------------------

struct TScreenCase {
    const char* name;
    unsigned short columns;
    unsigned short resizedTo;  // the terminal made this wide during the run; 0: never

    friend void PrintTo(const TScreenCase& c, std::ostream* out) { *out << c.name; }
};

// Columns a UTF-8 text takes on a terminal, one per code point.
std::size_t Columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

class ProgressLineTest : public FlashTest, public ::testing::WithParamInterface<TScreenCase> {
protected:
    static void SetColumns(int master, unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
    }
};

// stderr on a terminal, the port a link of 56 characters as /dev/serial/by-id has them: every
// progress line drawn takes one row of the terminal as wide as it was then (its last column kept
// free), the port's name shortened in its middle; after a resize (SIGWINCH) the new width counts.
// Nothing of it reaches stdout.
TEST_P(ProgressLineTest, EveryLineDrawnFitsTheTerminal) {
    if (Target().Windows()) {
        GTEST_SKIP() << "a pseudo-terminal of this machine as stderr";
    }
    const TScreenCase& c = GetParam();
    test::TPty screen;
    SetColumns(screen.Master(), c.columns);
    std::filesystem::create_directory(rig.Path("by-id"));
    const std::string folder = rig.Path("by-id") + "/";
    const std::string name = "usb-FTDI_FT232R_USB_UART_A10KZ3XY-if00-port0-and-some-more";
    const std::string link = folder + name.substr(0, 56 - std::min<std::size_t>(56, folder.size()));
    ASSERT_EQ(link.size(), 56u) << link;
    rig.AddDevice({"--baud", "2400", "--link", link});  // 1.3 s for the Good file
    const auto file = rig.MakeFile(TFileKind::Good);
    std::vector<std::string> argv = Target().flash;
    argv.insert(argv.end(), {"-p", link, file});

    std::string drawn;
    std::mutex drawnMutex;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        for (;;) {
            pollfd in{screen.Master(), POLLIN, 0};
            const bool ready = ::poll(&in, 1, 50) > 0 && (in.revents & POLLIN) != 0;
            char buffer[4096];
            const ssize_t got = ready ? ::read(screen.Master(), buffer, sizeof buffer) : 0;
            if (got > 0) {
                std::lock_guard lock(drawnMutex);
                drawn.append(buffer, static_cast<std::size_t>(got));
            } else if (ended) {
                return;
            }
        }
    });
    test::TProcess flash(argv, rig.Path("flash.out"), screen.Slave());
    if (c.resizedTo > 0) {
        // Once the run is under way: the terminal made narrower, as a window is.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(drawnMutex);
            if (drawn.find("%") != std::string::npos) {
                break;
            }
        }
        SetColumns(screen.Master(), c.resizedTo);
        ::kill(flash.Pid(), SIGWINCH);
    }
    const int status = flash.Wait();
    ended = true;
    reader.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(flash.Out().find('\x1b'), std::string::npos) << flash.Out();

    // Each line is drawn after "erase the line" (ESC [2K) and ends with the terminal's line end.
    std::vector<std::string> lines;
    for (std::size_t at = drawn.find("\x1b[2K"); at != std::string::npos;
         at = drawn.find("\x1b[2K", at + 1)) {
        const std::size_t begin = at + 4;
        lines.push_back(drawn.substr(begin, drawn.find_first_of("\r\n", begin) - begin));
    }
    ASSERT_GE(lines.size(), 2u) << drawn;
    for (const auto& line : lines) {
        EXPECT_LT(Columns(line), c.columns) << line;
    }
    const std::string& last = lines.back();
    EXPECT_LT(Columns(last), c.resizedTo > 0 ? c.resizedTo : c.columns) << last;
    EXPECT_NE(last.find("100%"), std::string::npos) << last;
    EXPECT_NE(last.find("…"), std::string::npos) << last;
}

INSTANTIATE_TEST_SUITE_P(Screens, ProgressLineTest,
                         ::testing::Values(TScreenCase{"Columns80", 80, 0},
                                           TScreenCase{"Resized80To50", 80, 50}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Checking a file and listing ports -----------------------------------------------------------

TEST_F(FlashTest, CheckPrintsTheBlockTableOrTheRunsError) {
    // Three blocks: 16-byte, empty and 64-byte payloads.
    const auto good = rig.Dir().Write("fw.hex",
                                      "0010000102030405060708090A0B0C0D0E0F"
                                      "0000"
                                      "0040" +
                                          std::string(128, 'e'));
    const auto check = rig.RunFlash({"--check", Target().FileArgument(good)});
    EXPECT_EQ(check.status, 0);
    ASSERT_EQ(check.lines.size(), 7u) << check.out;
    EXPECT_EQ(check.lines[0],
              "Открыт файл " + Target().FileArgument(good) + " , прочитано 172 байт");
    EXPECT_EQ(check.lines[2], "   1         0       16     18");
    EXPECT_EQ(check.lines[3], "   2        18        0      2");
    EXPECT_EQ(check.lines[4], "   3        20       64     66");
    // 86 bytes of blocks and 3 reply bytes, 10 bits each at 115200 baud.
    EXPECT_EQ(check.lines[5], "блоков: 3, байт образа: 86, время на линии 115200 8N1: 0.01 с");
    // The file's SHA-256 as sha256sum gives it, to compare with a release note.
    EXPECT_EQ(check.lines[6], "SHA-256 файла: " + Sha256Sum(good));
    EXPECT_TRUE(check.lineEndsRight);

    const auto bad = rig.Dir().Write("bad.hex", "0001FF\r\n");
    const auto broken = rig.RunFlash({"--check", Target().FileArgument(bad)});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.lines, Lines{"Ошибка: недопустимые символы в файле, позиция 7"});
}

TEST_F(FlashTest, ListPortsNamesThePortsThatExist) {
    const auto list = rig.RunFlash({"--list-ports"});
    EXPECT_EQ(list.status, 0);
    // stdout the list alone; how to name a device server's port for whoever reads it.
    EXPECT_EQ(list.err, std::string(kNetPortHint) + ".\n");
    Lines names;
    for (const auto& line : list.lines) {
        names.push_back(line.substr(0, line.find('\t')));
    }
    if (Target().portNames.empty()) {
        // This machine's ports: each one a device node or a link to a pseudo-terminal.
        for (const auto& name : names) {
            EXPECT_TRUE(std::filesystem::exists(name)) << name;
        }
    } else {
        // The ports the flasher's system was given, from its own list (SERIALCOMM on Windows).
        for (const auto& port : Target().portNames) {
            EXPECT_NE(std::find(names.begin(), names.end(), port), names.end())
                << port << " is not listed: " << list.out;
        }
    }
}

}  // namespace
}  // namespace lumara

namespace lumara {
namespace {

// ---- a detector behind a serial device server --------------------------------------------------

// ser2net serving the device's tty, socat making the bench's tty of it: the bench's tty is drained
// into the network at once, so nothing the link can see tells where the line is. The device takes
// the bytes at a 115200 line's speed far away.
class DeviceServerTest : public FlashTest {
protected:
    void SetUp() override {
        if (Target().Windows()) {
            GTEST_SKIP() << "the bench's end is a pseudo-terminal of this machine";
        }
        // scripts/deps installs both: their absence is a failure, not a reason to skip.
        ASSERT_TRUE(test::TDeviceServer::Available()) << "ser2net and socat are needed";
    }
};

// Blocks of 1 KiB, 16 KiB and the largest there is (65 535 payload bytes: 5.69 s on the line,
// behind which the bench's tty holds nothing) all arrive exactly.
TEST_F(DeviceServerTest, BlocksOfEverySizeArriveExactly) {
    auto& device = rig.AddDevice({"--baud", "115200"});
    const test::TDeviceServer server(device.devicePath);
    const auto file = rig.MakeFile(TFileKind::LineBlocks);
    const auto run = rig.RunFlash({"-p", server.Port(), file});
    rig.StopDevices();
    ASSERT_GE(run.lines.size(), 3u) << run.out << run.err;
    EXPECT_EQ(run.lines[2], "Файл загружен.") << run.err;
    EXPECT_EQ(run.status, 0);
    const auto payloads = test::PayloadsOf(TFileKind::LineBlocks);
    EXPECT_EQ(rig.Received(0), test::ChainImage(payloads));
}

// A silent device behind the server is given up by the rule that holds on every path: never
// before the block's line time from its first byte and the device's 1100 ms, and within the usual
// allowance after that.
TEST_F(DeviceServerTest, ASilentDeviceIsGivenUpByTheLineTimeRule) {
    auto& device = rig.AddDevice({"--baud", "115200", "--silent-from", "1"});
    const test::TDeviceServer server(device.devicePath);
    const std::vector<std::size_t> payloads{0xFFFF};
    const auto file = rig.Dir().Write("largest.hex", test::HexText(test::ChainImage(payloads)));
    const auto run = rig.RunFlash({"-p", server.Port(), file});
    ASSERT_GE(run.lines.size(), 3u) << run.out << run.err;
    EXPECT_EQ(run.lines[2], "Ошибка: нет ответа от устройства");
    EXPECT_EQ(run.status, 1);
    const double rule = std::chrono::duration<double>(LineTime(65537) + kReplyTimeout).count();
    std::printf("silent device behind a device server given up after %.2f s (the rule: %.2f s)\n",
                run.seconds, rule);
    EXPECT_GE(run.seconds, rule);
    // The process's start and end stamped by this test: a second of slack for both.
    EXPECT_LE(run.seconds, rule + 1.0);
}

}  // namespace
}  // namespace lumara
