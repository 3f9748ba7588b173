// lumara-flash against lumara-devsim on a pseudo-terminal, as two separate programs.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>

#include "ComPort.h"
#include "Fakes.h"
#include "Process.h"

namespace lumara {
namespace {

using test::TProcess;
using Lines = std::vector<std::string>;

// Three blocks: 16-byte, empty and 64-byte payloads.
const std::string kFirmware =
    "0010000102030405060708090A0B0C0D0E0F"
    "0000"
    "0040" +
    std::string(128, 'e');

std::string BlockHex(int count) {
    const std::size_t ends[] = {0, 36, 40, 40 + 4 + 128};
    return kFirmware.substr(0, ends[count]);
}

class FlashTest : public ::testing::Test {
protected:
    // Starts the device, flashes `file` into it, stops the device.
    int Flash(std::vector<std::string> deviceArgs, const std::string& file,
              std::string* port = nullptr) {
        std::vector<std::string> args{LUMARA_DEVSIM, "-o", Path("received.bin")};
        args.insert(args.end(), deviceArgs.begin(), deviceArgs.end());
        TProcess device(args, Path("devsim.out"), Path("devsim.err"));
        const std::string slave = device.FirstLine();
        if (port != nullptr) {
            *port = slave;
        }
        TProcess flash({LUMARA_FLASH, "-p", slave, file}, Path("flash.out"), Path("flash.err"));
        const int status = flash.Wait();
        out = flash.Out();
        err = flash.Err();
        device.Stop();
        return status;
    }
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
    std::vector<std::uint8_t> Received() const {
        const std::string bytes = TProcess::Slurp(Path("received.bin"));
        return {bytes.begin(), bytes.end()};
    }

    test::TTempDir dir;
    std::string out;
    std::string err;
};

struct FlashCase {
    const char* name;
    std::vector<std::string> device;
    int exitCode;
    std::string errorLine;  // prefix of the "Ошибка: " line; empty on success
    int blocksReceived;     // whole blocks the device holds afterwards
};

std::ostream& operator<<(std::ostream& os, const FlashCase& c) {
    return os << c.name;
}

class FlashCaseTest : public FlashTest, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashCaseTest, LogExitStatusAndWhatTheDeviceHolds) {
    const FlashCase& c = GetParam();
    const auto file = dir.Write("fw.hex", kFirmware);
    std::string port;
    EXPECT_EQ(Flash(c.device, file, &port), c.exitCode) << err;

    Lines expected{"Открываем " + port, "Открыт файл " + file + " , прочитано 172 байт"};
    const Lines lines = test::SplitLines(out);
    if (c.errorLine.empty()) {
        expected.push_back("Файл загружен.");
        expected.push_back("Закрываем " + port);
        EXPECT_EQ(lines, expected);
    } else {
        ASSERT_EQ(lines.size(), 4u) << out;
        EXPECT_EQ(Lines(lines.begin(), lines.begin() + 2), expected);
        EXPECT_EQ(lines[2].rfind("Ошибка: " + c.errorLine, 0), 0u) << lines[2];
        EXPECT_EQ(lines[3], "Закрываем " + port);
    }
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_EQ(Received(), test::Bytes(BlockHex(c.blocksReceived)));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FlashCaseTest,
    ::testing::Values(
        FlashCase{"Accepting", {}, 0, "", 3},
        FlashCase{"ElevenRejectionsEveryBlock", {"--reject", "11"}, 0, "", 3},
        FlashCase{"TwelveRejectionsOfTheSecondBlock",
                  {"--reject", "12", "--reject-block", "2", "--reject-byte", "13"},
                  1,
                  "ошибка CRC 13",
                  1},
        // A stale 0x11 left behind would pass for the reply to the rejected next block.
        FlashCase{"StaleAcceptAfterEveryReply", {"--stale", "11", "--reject", "1"}, 0, "", 3},
        FlashCase{
            "SilentFromTheThirdBlock", {"--silent-from", "3"}, 1, "нет ответа от устройства", 2},
        FlashCase{"HangUpAfterTheFirstBlock", {"--hangup-after", "1"}, 1, "Порт ", 1},
        FlashCase{"HangUpMidBlock", {"--hangup-at-byte", "10"}, 1, "Порт ", 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FlashTest, BrokenChainSendsNothing) {
    const auto file = dir.Write("fw.hex", "0003AABB");
    std::string port;
    EXPECT_EQ(Flash({}, file, &port), 1);
    EXPECT_EQ(
        test::SplitLines(out),
        (Lines{"Открываем " + port, "Ошибка: нарушение структуры файла", "Закрываем " + port}));
    EXPECT_TRUE(Received().empty());
}

TEST_F(FlashTest, PortThatDoesNotExistIsExitThreeWithTheReasonOnStderr) {
    const auto file = dir.Write("fw.hex", kFirmware);
    TProcess flash({LUMARA_FLASH, "--port", "/dev/lumara-no-such-port", file}, Path("o"),
                   Path("e"));
    EXPECT_EQ(flash.Wait(), 3);
    EXPECT_EQ(flash.Out(), "");
    const std::string message = flash.Err();
    EXPECT_NE(message.find("/dev/lumara-no-such-port"), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - 2), ".\n") << message;
}

TEST_F(FlashTest, BadUsageIsExitTwo) {
    TProcess noFile({LUMARA_FLASH, "-p", "/dev/null"}, Path("o"), Path("e"));
    EXPECT_EQ(noFile.Wait(), 2);
    TProcess unknown({LUMARA_FLASH, "--frobnicate", "x"}, Path("o"), Path("e"));
    EXPECT_EQ(unknown.Wait(), 2);
}

// The command line guesses no port: the machine's first serial port is often its console.
TEST_F(FlashTest, FileWithoutAPortOpensNothingAndNamesThePortsThereAre) {
    const auto file = dir.Write("fw.hex", kFirmware);
    // Every open of the port the window starts with would show as an IN_OPEN event.
    const std::string usual = DefaultPortName();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const bool watched = ::inotify_add_watch(watch, usual.c_str(), IN_OPEN) >= 0;

    TProcess flash({LUMARA_FLASH, file}, Path("o"), Path("e"));
    EXPECT_EQ(flash.Wait(), 2);
    EXPECT_EQ(flash.Out(), "");
    std::string known;
    for (const auto& port : ListSerialPorts()) {
        known += (known.empty() ? "" : ", ") + port;
    }
    EXPECT_EQ(test::SplitLines(flash.Err()),
              (Lines{"Не указан порт: назовите его ключом -p (lumara-flash -p ПОРТ FILE).",
                     known.empty()
                         ? "Последовательных портов не найдено."
                         : "Есть порты: " + known + " (подробнее: lumara-flash --list-ports)."}));
    if (watched) {
        alignas(inotify_event) char events[4096];
        EXPECT_LE(::read(watch, events, sizeof events), 0) << usual << " was opened";
    }
    ::close(watch);
}

// --- Several devices in one command -------------------------------------------------------------

class MultiFlashTest : public FlashTest {
protected:
    struct Device {
        std::unique_ptr<TProcess> process;
        std::string port;
        std::string received;
    };

    void AddDevice(std::vector<std::string> args) {
        Device d;
        d.received = Path("received" + std::to_string(devices.size()) + ".bin");
        std::vector<std::string> argv{LUMARA_DEVSIM, "-o", d.received};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string n = std::to_string(devices.size());
        d.process =
            std::make_unique<TProcess>(argv, Path("dev" + n + ".out"), Path("dev" + n + ".err"));
        d.port = d.process->FirstLine();
        devices.push_back(std::move(d));
    }
    int FlashAll(const std::string& file, std::vector<std::string> extraPorts = {}) {
        std::vector<std::string> argv{LUMARA_FLASH};
        for (const auto& d : devices) {
            argv.insert(argv.end(), {"-p", d.port});
        }
        for (const auto& p : extraPorts) {
            argv.insert(argv.end(), {"-p", p});
        }
        argv.push_back(file);
        TProcess flash(argv, Path("flash.out"), Path("flash.err"));
        const int status = flash.Wait();
        out = flash.Out();
        err = flash.Err();
        for (auto& d : devices) {
            d.process->Stop();
        }
        return status;
    }
    std::vector<std::uint8_t> ReceivedBy(std::size_t k) const {
        const std::string bytes = TProcess::Slurp(devices[k].received);
        return {bytes.begin(), bytes.end()};
    }
    // The log lines of one port, without their prefix.
    Lines LinesOf(const std::string& port) const {
        Lines lines;
        for (const auto& line : test::SplitLines(out)) {
            if (line.rfind(port + ": ", 0) == 0) {
                lines.push_back(line.substr(port.size() + 2));
            }
        }
        return lines;
    }
    // The summary row of one port, split on runs of blanks is not possible (the result has
    // blanks), so the row is returned whole.
    std::string SummaryRow(const std::string& port) const {
        for (const auto& line : test::SplitLines(out)) {
            if (line.rfind(port + " ", 0) == 0) {
                return line;
            }
        }
        return {};
    }

    std::vector<Device> devices;
};

TEST_F(MultiFlashTest, EveryDeviceGetsTheImageAndOneFailureStopsNoOther) {
    const auto file = dir.Write("fw.hex", kFirmware);
    AddDevice({});
    AddDevice({"--silent-from", "2"});
    AddDevice({"--always-reject", "--reject-byte", "13"});
    AddDevice({"--reject", "3"});
    EXPECT_EQ(FlashAll(file), 1) << err;

    const std::string opened = "Открыт файл " + file + " , прочитано 172 байт";
    const std::string results[] = {"Файл загружен.", "Ошибка: нет ответа от устройства",
                                   "Ошибка: ошибка CRC 13", "Файл загружен."};
    const int blocks[] = {3, 1, 0, 3};
    for (std::size_t k = 0; k < devices.size(); ++k) {
        const std::string& port = devices[k].port;
        EXPECT_EQ(LinesOf(port),
                  (Lines{"Открываем " + port, opened, results[k], "Закрываем " + port}));
        EXPECT_EQ(ReceivedBy(k), test::Bytes(BlockHex(blocks[k]))) << port;
        const std::string row = SummaryRow(port);
        const std::string result = k == 0 || k == 3 ? results[k] : results[k].substr(14);
        EXPECT_NE(row.find(result), std::string::npos) << row;
        EXPECT_NE(row.find(" " + std::to_string(BlockHex(blocks[k]).size() / 2) + " "),
                  std::string::npos)
            << row;
    }
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "escape codes in a pipe";
    EXPECT_EQ(err, "");
}

TEST_F(MultiFlashTest, PortThatCannotBeOpenedGivesThreeAndTheOthersFinish) {
    const auto file = dir.Write("fw.hex", kFirmware);
    AddDevice({});
    AddDevice({});
    EXPECT_EQ(FlashAll(file, {"/dev/lumara-no-such-port"}), 3);
    EXPECT_EQ(ReceivedBy(0), test::Bytes(kFirmware));
    EXPECT_EQ(ReceivedBy(1), test::Bytes(kFirmware));
    EXPECT_EQ(err.rfind("/dev/lumara-no-such-port: Не удалось открыть порт", 0), 0u) << err;
    EXPECT_TRUE(LinesOf("/dev/lumara-no-such-port").empty());
}

TEST_F(MultiFlashTest, BrokenFileIsReportedOnceAndNoPortIsOpened) {
    const auto file = dir.Write("fw.hex", "0003AABB");
    AddDevice({});
    AddDevice({});
    EXPECT_EQ(FlashAll(file), 1);
    EXPECT_EQ(test::SplitLines(out), Lines{"Ошибка: нарушение структуры файла"});
    EXPECT_TRUE(ReceivedBy(0).empty());
}

// --- Checking a file and listing ports -----------------------------------------------------------

TEST_F(FlashTest, CheckPrintsTheBlockTableOrTheRunsError) {
    const auto good = dir.Write("fw.hex", kFirmware);
    TProcess check({LUMARA_FLASH, "--check", good}, Path("o"), Path("e"));
    EXPECT_EQ(check.Wait(), 0);
    const Lines lines = test::SplitLines(check.Out());
    ASSERT_EQ(lines.size(), 6u) << check.Out();
    EXPECT_EQ(lines[0], "Открыт файл " + good + " , прочитано 172 байт");
    EXPECT_EQ(lines[2], "   1         0       16     18");
    EXPECT_EQ(lines[3], "   2        18        0      2");
    EXPECT_EQ(lines[4], "   3        20       64     66");
    // 86 bytes of blocks and 3 reply bytes, 10 bits each at 115200 baud.
    EXPECT_EQ(lines[5], "блоков: 3, байт образа: 86, время на линии 115200 8N1: 0.01 с");

    const auto bad = dir.Write("bad.hex", "0001FF\r\n");
    TProcess broken({LUMARA_FLASH, "--check", bad}, Path("o2"), Path("e2"));
    EXPECT_EQ(broken.Wait(), 1);
    EXPECT_EQ(test::SplitLines(broken.Out()),
              Lines{"Ошибка: недопустимые символы в файле, позиция 7"});
}

// With 10 000 blocks the block column grows past its heading; the table goes out whole into a
// file.
TEST_F(FlashTest, CheckWidensAColumnForItsLargestNumber) {
    std::string hex;
    for (int k = 0; k < 10000; ++k) {
        hex += "0000";
    }
    const auto file = dir.Write("fw.hex", hex);
    TProcess check({LUMARA_FLASH, "--check", file}, Path("o"), Path("e"));
    EXPECT_EQ(check.Wait(), 0);
    const Lines lines = test::SplitLines(check.Out());
    ASSERT_EQ(lines.size(), 10003u);
    EXPECT_EQ(lines[1], " блок  смещение  длина L  всего");
    for (int k = 1; k <= 10000; ++k) {
        char row[64];
        std::snprintf(row, sizeof row, "%5d  %8d  %7d  %5d", k, 2 * (k - 1), 0, 2);
        ASSERT_EQ(lines[static_cast<std::size_t>(k + 1)], row);
    }
    EXPECT_EQ(lines.back(), "блоков: 10000, байт образа: 20000, время на линии 115200 8N1: 2.60 с");
}

TEST_F(FlashTest, ListPortsNamesOnlyPortsThatExist) {
    TProcess list({LUMARA_FLASH, "--list-ports"}, Path("o"), Path("e"));
    EXPECT_EQ(list.Wait(), 0);
    EXPECT_EQ(list.Err(), "");
    for (const auto& line : test::SplitLines(list.Out())) {
        const std::string name = line.substr(0, line.find('\t'));
        EXPECT_TRUE(std::filesystem::exists(name)) << line;
    }
}

}  // namespace
}  // namespace lumara
