// The end-to-end table: lumara-flash against lumara-devsim, a row for each fault of the device,
// the port or the firmware file. For every row: the whole log, the exit status, stderr, the time
// the run took, and what the device holds. It runs against this build by default and, with the
// environment of tests/support/FlashRig.h, against the Windows build under wine; a row says on
// which of the two it holds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "Firmware.h"
#include "FlashRig.h"

namespace lumara {
namespace {

using test::TFileKind;
using test::TFlashRig;
using test::TFlashTarget;
using test::TPortKind;
using Lines = std::vector<std::string>;

const TFlashTarget& Target() {
    return TFlashTarget::FromEnvironment();
}

// Reading a gigabyte under AddressSanitizer takes a few times as long as in the product.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kLoadSlowdown = 4;
#else
constexpr double kLoadSlowdown = 1;
#endif

// How much slower than this machine's the processor the flasher runs on reads a file: 1, or
// LUMARA_LOAD_SLOWDOWN where it runs under emulation (the 32-bit guest's TCG), for the rows that
// read a large file.
double EmulationSlowdown() {
    static const double slowdown = [] {
        const char* value = std::getenv("LUMARA_LOAD_SLOWDOWN");
        return value != nullptr && *value != 0 ? std::stod(value) : 1.0;
    }();
    return slowdown;
}

// Beyond a row's own waits, the run may take this long: the program's start and exit, and what
// a busy machine adds. Wine starts a Windows program in about a second, more on a busy machine.
double Slack() {
    return (Target().Windows() ? 6.0 : 1.5) + Target().startSlack;
}

// What differs when the flasher is the Windows build under wine (README, Windows): a hang-up
// shows as a failed read ("Not ready"), at once or after the read time-out as the hang-up and the
// read meet, a second open of a COM port is not refused, the locks of this test (flock) mean
// nothing to a Windows program, and system errors are worded as Windows words them.
struct TOnWine {
    const char* skip = nullptr;  // why the row cannot hold there
    std::optional<std::string> error{};
    std::optional<double> waits{};
    bool mayEndAtOnce = false;  // `waits` bounds the run from above only
};

struct TFlashRow {
    const char* name;
    std::vector<std::string> device{};  // lumara-devsim's options
    TFileKind file = TFileKind::Good;
    TPortKind port = TPortKind::Device;
    int exitCode = 0;
    // The start of the text after "Ошибка: " (of stderr for exit 3); "%port" stands for the port
    // the run was given. Empty when the run loads.
    std::string error{};
    int blocks = 5;    // whole blocks the device holds afterwards
    double waits = 0;  // seconds the run must sit through: the reply time-out it waits out
    double loads = 0;  // seconds the file may take to load, beyond the slack
    TOnWine onWine{};
    // Given to the flasher as it stands in the place of a file of `file`'s kind: a device's name.
    const char* fileName = nullptr;
    const char* onLinuxSkip = nullptr;  // why the row holds on Windows only
};

std::ostream& operator<<(std::ostream& os, const TFlashRow& row) {
    return os << row.name;
}

std::string WithPort(std::string text, const std::string& port) {
    const auto at = text.find("%port");
    return at == std::string::npos ? text : text.replace(at, 5, port);
}

// The file-opened line comes only for a file that loads and passes its checks.
bool FileOpens(TFileKind kind) {
    return kind == TFileKind::Good || kind == TFileKind::OddLength ||
           kind == TFileKind::BigBlocks || kind == TFileKind::LineBlocks;
}

class FlashTableTest : public ::testing::TestWithParam<TFlashRow> {};

TEST_P(FlashTableTest, LogExitTimeAndWhatTheDeviceHolds) {
    const TFlashRow& row = GetParam();
    const bool wine = Target().Windows();
    if (wine && row.onWine.skip != nullptr) {
        GTEST_SKIP() << row.onWine.skip;
    }
    if (!wine && row.onLinuxSkip != nullptr) {
        GTEST_SKIP() << row.onLinuxSkip;
    }
    if (!wine && row.port == TPortKind::Default && !TFlashRig::CanCoverSerialDevices()) {
        GTEST_SKIP() << "a run without a port needs the serial devices covered (root)";
    }
    if (row.file == TFileKind::Unreadable && ::geteuid() == 0) {
        GTEST_SKIP() << "root reads a file of mode 000";
    }
    const double waits = wine ? row.onWine.waits.value_or(row.waits) : row.waits;
    TFlashRig rig(Target());
    const std::string file = row.fileName != nullptr ? row.fileName : rig.MakeFile(row.file);
    const TFlashRig::TRun run = rig.Flash(row.device, file, row.port);
    const std::string error =
        WithPort(wine ? row.onWine.error.value_or(row.error) : row.error, run.port);

    EXPECT_EQ(run.status, row.exitCode) << run.out << run.err;
    EXPECT_TRUE(run.lineEndsRight) << "line ends of another system: " << run.out << run.err;
    const double loads = row.loads * kLoadSlowdown * EmulationSlowdown();
    EXPECT_LT(run.seconds, waits + loads + Slack()) << "the run took too long";
    if (!(wine && row.onWine.mayEndAtOnce)) {
        EXPECT_GE(run.seconds, waits * 0.9) << "the run did not wait for the reply";
    }

    if (row.exitCode >= 2) {
        EXPECT_TRUE(run.lines.empty()) << run.out;
        EXPECT_EQ(run.err.rfind(error, 0), 0u) << run.err;
    } else {
        ASSERT_GE(run.lines.size(), 3u) << run.out;
        EXPECT_EQ(run.lines.front(), "Открываем " + run.port);
        EXPECT_EQ(run.lines.back(), "Закрываем " + run.port);
        // Between them: the short-read line, the file-opened line, then the verdict, which may
        // run on over more lines (a system error's text has a line feed of its own).
        std::string head;
        if (row.file == TFileKind::OddLength) {
            head += "ошибка чтения файла\n";
        }
        if (FileOpens(row.file)) {
            head += "Открыт файл " + run.file + " , прочитано " +
                    std::to_string(std::filesystem::file_size(file)) + " байт\n";
        }
        std::string middle;
        for (std::size_t k = 1; k + 1 < run.lines.size(); ++k) {
            middle += (k == 1 ? "" : "\n") + run.lines[k];
        }
        if (error.empty()) {
            EXPECT_EQ(middle, head + "Файл загружен.");
        } else {
            EXPECT_EQ(middle.rfind(head + "Ошибка: " + error, 0), 0u) << middle;
        }
        EXPECT_TRUE(run.err.empty()) << run.err;
    }

    // The device holds whole blocks from the start of the image, and no more than expected.
    const auto payloads = test::PayloadsOf(row.file);
    const auto image = test::ChainImage(payloads);
    const std::size_t held = test::ChainEnds(payloads).at(static_cast<std::size_t>(row.blocks));
    EXPECT_EQ(rig.Received(0), std::vector<std::uint8_t>(image.begin(), image.begin() + held));
    if (row.port == TPortKind::Busy) {
        EXPECT_NE(run.err.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos)
            << "the holder is not named: " << run.err;
    }
}

// A device at the end of a 115200 line takes a byte every 86.8 us: the flasher's writes block and
// its driver's buffers drain at that pace. LineBlocks' 82 949 bytes take 7.2 s; the first 29 999
// bytes 2.6 s.
constexpr double kLineSeconds = 82949 * 10 / 115200.0;
constexpr double kLineSecondsToByte30000 = 29999 * 10 / 115200.0;

const char kWindowsDeviceName[] =
    "a device's name on Windows only: on Linux a file name like any other";

const TOnWine kWineHangUp{
    .error = "Ошибка чтения из порта %port: ", .waits = 1.1, .mayEndAtOnce = true};

INSTANTIATE_TEST_SUITE_P(
    Faults, FlashTableTest,
    ::testing::Values(
        TFlashRow{.name = "Accepting"},
        // The command line guesses no port: the machine's first serial port is often its console.
        TFlashRow{.name = "NoPortGiven",
                  .port = TPortKind::Default,
                  .exitCode = 2,
                  .error = "Не указан порт: назовите его ключом -p",
                  .blocks = 0},
        TFlashRow{
            .name = "BlocksLargerThanTheDriverBuffers", .file = TFileKind::BigBlocks, .blocks = 2},
        TFlashRow{.name = "LineSpeedBlocksUpToTheLargest",
                  .device = {"--baud", "115200"},
                  .file = TFileKind::LineBlocks,
                  .blocks = 3,
                  .waits = kLineSeconds},
        TFlashRow{.name = "LineSpeedDeviceStopsReadingMidBlock",
                  .device = {"--baud", "115200", "--stall-at-byte", "30000"},
                  .file = TFileKind::LineBlocks,
                  .exitCode = 1,
                  .error = "нет ответа от устройства",
                  .blocks = 2,
                  .waits = kLineSecondsToByte30000 + 1.1},
        TFlashRow{.name = "ElevenRejectionsEveryBlock", .device = {"--reject", "11"}},
        TFlashRow{.name = "TwelveRejectionsOfTheSecondBlock",
                  .device = {"--reject", "12", "--reject-block", "2", "--reject-byte", "13"},
                  .exitCode = 1,
                  .error = "ошибка CRC 13",
                  .blocks = 1},
        TFlashRow{.name = "TwelveRejections",
                  .device = {"--reject", "12", "--reject-block", "3"},
                  .exitCode = 1,
                  .error = "ошибка CRC 5",
                  .blocks = 2},
        // A stale 0x11 left behind would pass for the reply to the rejected next block.
        TFlashRow{.name = "StaleAcceptAfterEveryReply",
                  .device = {"--stale", "11", "--reject", "1"}},
        TFlashRow{.name = "GarbageAfterEveryReply",
                  .device = {"--stale", "11AA00", "--reject", "1"}},
        TFlashRow{.name = "GarbageWaitingBeforeTheFirstBlock", .device = {"--banner", "1105FF00"}},
        TFlashRow{.name = "SilentFromTheFirstBlock",
                  .device = {"--silent-from", "1"},
                  .exitCode = 1,
                  .error = "нет ответа от устройства",
                  .blocks = 0,
                  .waits = 1.1},
        TFlashRow{.name = "SilentFromTheThirdBlock",
                  .device = {"--silent-from", "3"},
                  .exitCode = 1,
                  .error = "нет ответа от устройства",
                  .blocks = 2,
                  .waits = 1.1},
        TFlashRow{.name = "HangUpAfterTheFirstBlock",
                  .device = {"--hangup-after", "1"},
                  .exitCode = 1,
                  .error = "Порт %port: устройство отключено",
                  .blocks = 1,
                  .onWine = kWineHangUp},
        TFlashRow{.name = "HangUpBetweenBlocks",
                  .device = {"--hangup-after", "4"},
                  .exitCode = 1,
                  .error = "Порт %port: устройство отключено",
                  .blocks = 4,
                  .onWine = kWineHangUp},
        TFlashRow{.name = "HangUpMidBlock",
                  .device = {"--hangup-at-byte", "10"},
                  .exitCode = 1,
                  .error = "Порт %port: устройство отключено",
                  .blocks = 0,
                  .onWine = kWineHangUp},
        TFlashRow{.name = "HangUpInTheMiddleOfABlock",
                  .device = {"--hangup-at-byte", "150"},
                  .exitCode = 1,
                  .error = "Порт %port: устройство отключено",
                  .blocks = 2,
                  .onWine = kWineHangUp},
        TFlashRow{.name = "BusyPort",
                  .port = TPortKind::Busy,
                  .exitCode = 3,
                  .error = "Порт %port занят",
                  .blocks = 0,
                  .onWine = {.skip = "wine does not refuse a second open of a COM port"}},
        TFlashRow{.name = "PortThatDoesNotExist",
                  .port = TPortKind::Missing,
                  .exitCode = 3,
                  .error = "Не удалось открыть порт %port: ",
                  .blocks = 0},
        TFlashRow{.name = "BrokenChainSendsNothing",
                  .file = TFileKind::BrokenChain,
                  .exitCode = 1,
                  .error = "нарушение структуры файла",
                  .blocks = 0},
        TFlashRow{.name = "MissingFile",
                  .file = TFileKind::Missing,
                  .exitCode = 1,
                  .error = "System Error.  Code: 2.\n",
                  .blocks = 0,
                  .onWine = {.error = "Win32 Error.  Code: 2.\n"}},
        TFlashRow{.name = "FileLockedByAnotherProcess",
                  .file = TFileKind::Locked,
                  .exitCode = 1,
                  .error = "System Error.  Code: 11.\n",
                  .blocks = 0,
                  .onWine = {.skip = "flock is a Linux lock: a Windows program does not see it"}},
        TFlashRow{.name = "UnreadableFile",
                  .file = TFileKind::Unreadable,
                  .exitCode = 1,
                  .error = "System Error.  Code: 13.\n",
                  .blocks = 0,
                  .onWine = {.error = "Win32 Error.  Code: 5.\n"}},
        TFlashRow{.name = "DeviceForAFile",
                  .file = TFileKind::Device,
                  .exitCode = 1,
                  .error = "/dev/null — не файл, а символьное устройство",
                  .blocks = 0,
                  // Wine's drive Z: leads to it: a name that looks like a file's, refused once
                  // it has been opened.
                  .onWine = {.error = "Z:\\dev\\null — не файл, а символьное устройство"}},
        // Windows' device names, refused before they are opened (a COM port would raise DTR).
        TFlashRow{.name = "NulForAFile",
                  .file = TFileKind::Device,
                  .exitCode = 1,
                  .error = "NUL — не файл, а символьное устройство",
                  .blocks = 0,
                  .fileName = "NUL",
                  .onLinuxSkip = kWindowsDeviceName},
        TFlashRow{.name = "NulWithAnExtensionForAFile",
                  .file = TFileKind::Device,
                  .exitCode = 1,
                  .error = "nul.hex — не файл, а символьное устройство",
                  .blocks = 0,
                  .fileName = "nul.hex",
                  .onLinuxSkip = kWindowsDeviceName},
        TFlashRow{.name = "NulInTheDeviceNamespaceForAFile",
                  .file = TFileKind::Device,
                  .exitCode = 1,
                  .error = "\\\\.\\NUL — не файл, а символьное устройство",
                  .blocks = 0,
                  .fileName = "\\\\.\\NUL",
                  .onLinuxSkip = kWindowsDeviceName},
        TFlashRow{.name = "ConsoleForAFile",
                  .file = TFileKind::Device,
                  .exitCode = 1,
                  .error = "CON — не файл, а символьное устройство",
                  .blocks = 0,
                  .fileName = "CON",
                  .onLinuxSkip = kWindowsDeviceName},
        TFlashRow{.name = "SerialPortForAFile",
                  .file = TFileKind::Device,
                  .exitCode = 1,
                  .error = "COM2 — не файл, а символьное устройство",
                  .blocks = 0,
                  .fileName = "COM2",
                  .onLinuxSkip = kWindowsDeviceName},
        TFlashRow{.name = "OddLength", .file = TFileKind::OddLength},
        TFlashRow{.name = "HugeFileWithABadLastCharacter",
                  .file = TFileKind::Huge,
                  .exitCode = 1,
                  .error = "недопустимые символы в файле, позиция 1073741824",
                  .blocks = 0,
                  .loads = 3}),
    [](const auto& row) { return std::string(row.param.name); });

// Every reply byte but the accepting one, from a device that rejects each block with it: the run
// ends on the CRC message that names it. Six devices at a time (the ports a Windows lane's prefix
// has), each with a flasher of its own (a flasher start costs seconds under emulation) and a file
// of its own (a flasher holds its file unshared while it reads it).
TEST(ReplyByteTest, EveryRejectingValueEndsInItsCrcMessage) {
    constexpr int kAtOnce = 6;
    TFlashRig files(Target());
    std::vector<std::string> file;
    for (int k = 0; k < kAtOnce; ++k) {
        const std::string name = "fw" + std::to_string(k) + ".hex";
        files.Dir().Write(name, "0001FF");
        file.push_back(Target().FileArgument(files.Path(name)));
    }
    std::vector<int> values;
    for (int value = 0; value < 256; ++value) {
        if (value != 0x11) {
            values.push_back(value);
        }
    }
    for (std::size_t first = 0; first < values.size(); first += kAtOnce) {
        TFlashRig rig(Target());
        std::vector<std::pair<int, std::unique_ptr<test::TProcess>>> flashes;
        for (std::size_t k = first; k < std::min(first + kAtOnce, values.size()); ++k) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", values[k]);
            const std::string port = rig.AddDevice({"--always-reject", "--reject-byte", hex}).port;
            flashes.emplace_back(values[k], rig.StartFlash({"-p", port, file[k - first]}));
        }
        for (auto& [value, flash] : flashes) {
            const auto run = rig.FinishFlash(*flash);
            char expected[8];
            std::snprintf(expected, sizeof expected, "%X", value);
            EXPECT_EQ(run.status, 1) << value;
            if (run.lines.size() != 4u) {
                ADD_FAILURE() << value << ": " << run.out;
                continue;
            }
            EXPECT_EQ(run.lines[2], std::string("Ошибка: ошибка CRC ") + expected);
        }
    }
}

}  // namespace
}  // namespace lumara
