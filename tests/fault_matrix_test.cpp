// Faults of the device, the port and the firmware file, end to end: lumara-flash against
// lumara-devsim. For every case: the log, the exit status, no hang, and what the device holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "Fakes.h"
#include "Process.h"

namespace lumara {
namespace {

using test::TProcess;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// Five blocks: payloads of 64, 0, 200, 1 and 30 bytes.
std::string Firmware() {
    std::string hex;
    const char digits[] = "0123456789ABCDEF";
    std::uint32_t seed = 7;
    for (const int length : {64, 0, 200, 1, 30}) {
        const auto put = [&](int v) {
            hex += digits[(v >> 4) & 15];
            hex += digits[v & 15];
        };
        put(length >> 8);
        put(length & 0xFF);
        for (int k = 0; k < length; ++k) {
            seed = seed * 1103515245u + 12345u;
            put(static_cast<int>((seed >> 16) & 0xFF));
        }
    }
    return hex;
}

// Image offsets where the blocks end.
const std::vector<std::size_t> kBlockEnds{0, 66, 68, 270, 273, 305};

// Reading a gigabyte under AddressSanitizer takes a few times as long as in the product.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kLoadSlowdown = 4;
#else
constexpr double kLoadSlowdown = 1;
#endif

enum class FileKind { Good, OddLength, Missing, Locked, Unreadable, Huge, Device };
enum class PortKind { Device, Missing, Busy };

struct Fault {
    const char* name;
    std::vector<std::string> device;
    FileKind file;
    PortKind port;
    int exitCode;
    std::string error;  // start of the text after "Ошибка: " (or of stderr for exit 3)
    int blocks;         // whole blocks the device holds afterwards
    double timeout;     // seconds the case waits for the device (or, for a huge file, loads)
};

std::ostream& operator<<(std::ostream& os, const Fault& f) {
    return os << f.name;
}

class FaultMatrixTest : public ::testing::TestWithParam<Fault> {
protected:
    std::string Path(const std::string& name) const { return (dir.Path() / name).string(); }
    test::TTempDir dir;
};

TEST_P(FaultMatrixTest, LogExitAndWhatTheDeviceHolds) {
    const Fault& f = GetParam();
    if (f.file == FileKind::Unreadable && ::geteuid() == 0) {
        GTEST_SKIP() << "root reads a file of mode 000";
    }
    const std::string image = Firmware();
    std::string file = Path("fw.hex");
    std::string content = image;
    switch (f.file) {
        case FileKind::OddLength:
            content += "F";
            break;
        case FileKind::Huge:
            content.clear();
            break;
        default:
            break;
    }
    if (f.file == FileKind::Huge) {
        // 1 GiB of digits with one bad character at its very end.
        std::ofstream out(file, std::ios::binary);
        const std::string chunk(1 << 20, '0');
        for (int k = 0; k < 1023; ++k) {
            out << chunk;
        }
        out << chunk.substr(1) << 'x';
    } else if (f.file == FileKind::Device) {
        file = "/dev/null";
    } else if (f.file != FileKind::Missing) {
        dir.Write("fw.hex", content);
    }
    int lockFd = -1;
    if (f.file == FileKind::Locked) {
        lockFd = ::open(file.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    }
    if (f.file == FileKind::Unreadable) {
        ::chmod(file.c_str(), 0);
    }

    std::vector<std::string> deviceArgs{LUMARA_DEVSIM, "-o", Path("received.bin")};
    deviceArgs.insert(deviceArgs.end(), f.device.begin(), f.device.end());
    TProcess device(deviceArgs, Path("devsim.out"), Path("devsim.err"));
    std::string port = device.FirstLine();
    int holder = -1;
    if (f.port == PortKind::Missing) {
        port = "/dev/lumara-no-such-port";
    } else if (f.port == PortKind::Busy) {
        holder = ::open(port.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }

    const auto start = Clock::now();
    TProcess flash({LUMARA_FLASH, "-p", port, file}, Path("flash.out"), Path("flash.err"));
    const int status = flash.Wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    device.Stop();
    if (holder >= 0) {
        ::close(holder);
    }
    if (lockFd >= 0) {
        ::close(lockFd);
    }

    EXPECT_EQ(status, f.exitCode) << flash.Out() << flash.Err();
    const double allowed = (f.file == FileKind::Huge ? f.timeout * kLoadSlowdown : f.timeout) + 1.5;
    EXPECT_LT(seconds, allowed) << "the run took too long";
    const Lines lines = test::SplitLines(flash.Out());
    if (f.exitCode == 3) {
        EXPECT_TRUE(lines.empty()) << flash.Out();
        EXPECT_EQ(flash.Err().rfind(f.error, 0), 0u) << flash.Err();
    } else {
        ASSERT_GE(lines.size(), 3u) << flash.Out();
        EXPECT_EQ(lines.front(), "Открываем " + port);
        EXPECT_EQ(lines.back(), "Закрываем " + port);
        // A system error's message carries a line feed of its own: find the line it starts on.
        std::string verdict;
        for (const auto& line : lines) {
            if (line.rfind("Ошибка: ", 0) == 0 || line == "Файл загружен.") {
                verdict = line;
            }
        }
        if (f.error.empty()) {
            EXPECT_EQ(verdict, "Файл загружен.");
        } else {
            EXPECT_EQ(verdict.rfind("Ошибка: " + f.error, 0), 0u) << verdict;
        }
        EXPECT_TRUE(flash.Err().empty()) << flash.Err();
    }

    // The device holds whole blocks from the start of the image, and no more than expected.
    const std::string received = TProcess::Slurp(Path("received.bin"));
    const auto bytes = test::Bytes(image);
    EXPECT_EQ(received.size(), kBlockEnds[static_cast<std::size_t>(f.blocks)]);
    EXPECT_TRUE(
        std::equal(received.begin(), received.end(), bytes.begin(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        << "the device holds bytes the file does not";
    if (f.port == PortKind::Busy) {
        EXPECT_NE(flash.Err().find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos)
            << "the holder is not named: " << flash.Err();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrixTest,
    ::testing::Values(
        Fault{"SilentFromTheFirstBlock",
              {"--silent-from", "1"},
              FileKind::Good,
              PortKind::Device,
              1,
              "нет ответа от устройства",
              0,
              1.1},
        Fault{"SilentFromAMiddleBlock",
              {"--silent-from", "3"},
              FileKind::Good,
              PortKind::Device,
              1,
              "нет ответа от устройства",
              2,
              1.1},
        Fault{"HangUpInTheMiddleOfABlock",
              {"--hangup-at-byte", "150"},
              FileKind::Good,
              PortKind::Device,
              1,
              "Порт ",
              2,
              0},
        Fault{"HangUpBetweenBlocks",
              {"--hangup-after", "4"},
              FileKind::Good,
              PortKind::Device,
              1,
              "Порт ",
              4,
              0},
        Fault{"GarbageWaitingBeforeTheFirstBlock",
              {"--banner", "1105FF00"},
              FileKind::Good,
              PortKind::Device,
              0,
              "",
              5,
              0},
        Fault{"GarbageAfterEveryReply",
              {"--stale", "11AA00", "--reject", "1"},
              FileKind::Good,
              PortKind::Device,
              0,
              "",
              5,
              0},
        Fault{
            "ElevenRejections", {"--reject", "11"}, FileKind::Good, PortKind::Device, 0, "", 5, 0},
        Fault{"TwelveRejections",
              {"--reject", "12", "--reject-block", "3"},
              FileKind::Good,
              PortKind::Device,
              1,
              "ошибка CRC 5",
              2,
              0},
        Fault{"BusyPort", {}, FileKind::Good, PortKind::Busy, 3, "Порт ", 0, 0},
        Fault{"PortThatDoesNotExist",
              {},
              FileKind::Good,
              PortKind::Missing,
              3,
              "Не удалось открыть порт /dev/lumara-no-such-port",
              0,
              0},
        Fault{"MissingFile",
              {},
              FileKind::Missing,
              PortKind::Device,
              1,
              "System Error.  Code: 2.",
              0,
              0},
        Fault{"FileLockedByAnotherProcess",
              {},
              FileKind::Locked,
              PortKind::Device,
              1,
              "System Error.  Code: 11.",
              0,
              0},
        Fault{"UnreadableFile",
              {},
              FileKind::Unreadable,
              PortKind::Device,
              1,
              "System Error.  Code: 13.",
              0,
              0},
        Fault{"OddLength", {}, FileKind::OddLength, PortKind::Device, 0, "", 5, 0},
        Fault{"DeviceForAFile",
              {},
              FileKind::Device,
              PortKind::Device,
              1,
              "/dev/null — не файл, а символьное устройство",
              0,
              0},
        Fault{"HugeFileWithABadLastCharacter",
              {},
              FileKind::Huge,
              PortKind::Device,
              1,
              "недопустимые символы в файле, позиция 1073741824",
              0,
              3}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReplyByteTest, EveryRejectingValueEndsInItsCrcMessage) {
    test::TTempDir dir;
    const std::string file = dir.Write("fw.hex", "0001FF");
    const auto path = [&](const std::string& name) { return (dir.Path() / name).string(); };
    for (int value = 0; value < 256; ++value) {
        if (value == 0x11) {
            continue;
        }
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", value);
        TProcess device({LUMARA_DEVSIM, "--always-reject", "--reject-byte", hex}, path("d.out"),
                        path("d.err"));
        const std::string port = device.FirstLine();
        TProcess flash({LUMARA_FLASH, "-p", port, file}, path("f.out"), path("f.err"));
        ASSERT_EQ(flash.Wait(), 1) << value;
        device.Stop();
        char expected[8];
        std::snprintf(expected, sizeof expected, "%X", value);
        const Lines lines = test::SplitLines(flash.Out());
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], std::string("Ошибка: ошибка CRC ") + expected);
    }
}

}  // namespace
}  // namespace lumara
