// lumara-flash against lumara-devsim on a pseudo-terminal, as two separate programs.

#include <gtest/gtest.h>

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
    "0040" + std::string(128, 'e');

std::string BlockHex(int count) {
    const std::size_t ends[] = {0, 36, 40, 40 + 4 + 128};
    return kFirmware.substr(0, ends[count]);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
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

std::ostream& operator<<(std::ostream& os, const FlashCase& c) { return os << c.name; }

class FlashCaseTest : public FlashTest, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashCaseTest, LogExitStatusAndWhatTheDeviceHolds) {
    const FlashCase& c = GetParam();
    const auto file = dir.Write("fw.hex", kFirmware);
    std::string port;
    EXPECT_EQ(Flash(c.device, file, &port), c.exitCode) << err;

    Lines expected{"Открываем " + port, "Открыт файл " + file + " , прочитано 172 байт"};
    const Lines lines = SplitLines(out);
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
                  1, "ошибка CRC 13", 1},
        // A stale 0x11 left behind would pass for the reply to the rejected next block.
        FlashCase{"StaleAcceptAfterEveryReply", {"--stale", "11", "--reject", "1"}, 0, "", 3},
        FlashCase{"SilentFromTheThirdBlock", {"--silent-from", "3"}, 1,
                  "нет ответа от устройства", 2},
        FlashCase{"HangUpAfterTheFirstBlock", {"--hangup-after", "1"}, 1, "Порт ", 1},
        FlashCase{"HangUpMidBlock", {"--hangup-at-byte", "10"}, 1, "Порт ", 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FlashTest, BrokenChainSendsNothing) {
    const auto file = dir.Write("fw.hex", "0003AABB");
    std::string port;
    EXPECT_EQ(Flash({}, file, &port), 1);
    EXPECT_EQ(SplitLines(out), (Lines{"Открываем " + port, "Ошибка: нарушение структуры файла",
                                      "Закрываем " + port}));
    EXPECT_TRUE(Received().empty());
}

TEST_F(FlashTest, PortThatDoesNotExistIsExitThreeWithTheReasonOnStderr) {
    const auto file = dir.Write("fw.hex", kFirmware);
    TProcess flash({LUMARA_FLASH, "--port", "/dev/lumara-no-such-port", file}, Path("o"), Path("e"));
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

}  // namespace
}  // namespace lumara
