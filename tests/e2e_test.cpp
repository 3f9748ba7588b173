// lumara-flash as a command: several devices at once, bad usage, the file check and the port
// list, against lumara-devsim. Like the end-to-end table (fault_matrix_test.cpp) it runs against
// this build by default and against the Windows build under wine with the environment of
// tests/support/FlashRig.h.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "ComPort.h"
#include "Firmware.h"
#include "FlashRig.h"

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
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0], "Не указан порт: назовите его ключом -p (lumara-flash -p ПОРТ FILE).");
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
    ASSERT_EQ(lines.size(), 10003u);
    EXPECT_EQ(lines[1], " блок  смещение  длина L  всего");
    for (int k = 1; k <= 10000; ++k) {
        char row[64];
        std::snprintf(row, sizeof row, "%5d  %8d  %7d  %5d", k, 2 * (k - 1), 0, 2);
        ASSERT_EQ(lines[static_cast<std::size_t>(k + 1)], row);
    }
    EXPECT_EQ(lines.back(), "блоков: 10000, байт образа: 20000, время на линии 115200 8N1: 2.60 с");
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
    // The log lines of one port, without their prefix.
    static Lines LinesOf(const TFlashRig::TRun& run, const std::string& port) {
        Lines lines;
        for (const auto& line : run.lines) {
            if (line.rfind(port + ": ", 0) == 0) {
                lines.push_back(line.substr(port.size() + 2));
            }
        }
        return lines;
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
        EXPECT_EQ(LinesOf(run, port),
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
    EXPECT_TRUE(LinesOf(run, missing).empty());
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

// The reader of the log goes away while blocks are being sent (it reads two lines, then closes
// the pipe). The flasher is not killed by SIGPIPE at its next line, nor does it send the rest
// unseen: it stops after the block in flight, closes the port and exits with 141.
TEST_F(StopTest, ReaderOfTheLogGoingStopsTheRunAtABlockBoundary) {
    const std::string& port = rig.Devices()[0].port;
    const auto flash = rig.StartFlash(
        {"-p", port, file}, false,
        {"/bin/bash", "-c",
         "set -o pipefail; \"$@\" | { read -r l; echo \"$l\"; read -r l; exec 0<&-; sleep 1; }",
         "pipeline"});
    const auto run = rig.FinishFlash(*flash);
    EXPECT_EQ(run.status, 141) << run.err;
    EXPECT_EQ(run.lines, Lines{"Открываем " + port});
    ExpectSomeWholeBlocks();
}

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
    ASSERT_EQ(check.lines.size(), 6u) << check.out;
    EXPECT_EQ(check.lines[0],
              "Открыт файл " + Target().FileArgument(good) + " , прочитано 172 байт");
    EXPECT_EQ(check.lines[2], "   1         0       16     18");
    EXPECT_EQ(check.lines[3], "   2        18        0      2");
    EXPECT_EQ(check.lines[4], "   3        20       64     66");
    // 86 bytes of blocks and 3 reply bytes, 10 bits each at 115200 baud.
    EXPECT_EQ(check.lines[5], "блоков: 3, байт образа: 86, время на линии 115200 8N1: 0.01 с");
    EXPECT_TRUE(check.lineEndsRight);

    const auto bad = rig.Dir().Write("bad.hex", "0001FF\r\n");
    const auto broken = rig.RunFlash({"--check", Target().FileArgument(bad)});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.lines, Lines{"Ошибка: недопустимые символы в файле, позиция 7"});
}

TEST_F(FlashTest, ListPortsNamesThePortsThatExist) {
    const auto list = rig.RunFlash({"--list-ports"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.err, "");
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
