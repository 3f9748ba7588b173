// The simulated device on a tty it is given (the device's end of a line, as a USB gadget's serial
// port is) and a device that stops reading mid-block. The tty here is a pty's slave side; the test
// plays the uploader on its master side.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "DeviceSimulator.h"
#include "Files.h"
#include "Pty.h"

namespace lumara {
namespace {

using namespace std::chrono_literals;
using devsim::TDeviceSimulator;
using devsim::TReplyScript;
using test::TPty;

// A block: the 2-byte big-endian length, then `payload`.
std::vector<std::uint8_t> Block(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> block(2 + payload.size());
    block[0] = static_cast<std::uint8_t>(payload.size() >> 8);
    block[1] = static_cast<std::uint8_t>(payload.size() & 0xFF);
    std::copy(payload.begin(), payload.end(), block.begin() + 2);
    return block;
}

std::vector<std::uint8_t> Counting(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t k = 0; k < size; ++k) {
        bytes[k] = static_cast<std::uint8_t>(k);
    }
    return bytes;
}

bool SendAll(const TPty& pty, const std::vector<std::uint8_t>& bytes) {
    return ::write(pty.Master(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

TEST(DeviceOnATtyTest, TakesTheBytesAsTheyComeAndAnswersOnTheSameTty) {
    TPty pty;
    TDeviceSimulator device({}, pty.Slave());
    EXPECT_EQ(device.PortPath(), pty.Slave());
    device.Start();
    // Bytes a tty left as it is would eat, change or echo: XON and XOFF, CR, ^C, ^D, DEL, NUL.
    const auto block = Block({0x11, 0x13, 0x0D, 0x0A, 0x03, 0x04, 0x7F, 0x00, 0x11});
    ASSERT_TRUE(SendAll(pty, block));
    EXPECT_EQ(pty.Receive(300ms), std::vector<std::uint8_t>{0x11});
    device.Stop();
    EXPECT_EQ(device.Accepted(), block);
}

TEST(DeviceOnATtyTest, RefusesWhatIsNotATty) {
    test::TTempDir dir;
    EXPECT_THROW(TDeviceSimulator({}, dir.Write("plain", "0001AA")), std::system_error);
    EXPECT_THROW(TDeviceSimulator({}, dir.File("missing")), std::system_error);
}

struct TStallRow {
    const char* name;
    std::uint64_t stallAtByte;
    std::size_t payload;  // the one block's payload
    std::uint64_t taken;  // bytes the device reads
    bool answers;         // the block is whole before the stall: it is accepted
};

std::ostream& operator<<(std::ostream& os, const TStallRow& row) {
    return os << row.name;
}

class DeviceStallTest : public ::testing::TestWithParam<TStallRow> {};

TEST_P(DeviceStallTest, ReadsNothingFromTheStallOnAndKeepsTheLineOpen) {
    const TStallRow& row = GetParam();
    TPty pty;
    TReplyScript script;
    script.stallAtByte = row.stallAtByte;
    TDeviceSimulator device(script, pty.Slave());
    device.Start();
    const auto block = Block(Counting(row.payload));
    ASSERT_TRUE(SendAll(pty, block));
    const auto reply = pty.Receive(300ms);

    EXPECT_EQ(reply, row.answers ? std::vector<std::uint8_t>{0x11} : std::vector<std::uint8_t>{});
    EXPECT_EQ(device.Stats().bytesReceived, row.taken);
    EXPECT_EQ(device.Stalled(), !row.answers);
    EXPECT_FALSE(device.HungUp());
    // What the device did not take still waits on its side of the line.
    const int other = ::open(pty.Slave().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    int waiting = -1;
    EXPECT_EQ(::ioctl(other, FIONREAD, &waiting), 0);
    ::close(other);
    EXPECT_EQ(static_cast<std::uint64_t>(waiting), block.size() - row.taken);
    device.Stop();
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceStallTest,
                         ::testing::Values(TStallRow{"AtTheFirstByte", 1, 300, 0, false},
                                           TStallRow{"MidBlock", 100, 300, 99, false},
                                           TStallRow{"AtTheBlocksLastByte", 302, 300, 301, false},
                                           TStallRow{"AfterTheBlock", 303, 300, 302, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A device that takes a block in bursts: in every block it stops at the block's 1000th byte for
// its pause, holding the block whole (a sender's silence of 250 ms drops a block, the device's
// own pause does not), and answers it.
TEST(DevicePauseTest, StopsReadingForItsPauseInEveryBlockAndTakesItWhole) {
    TPty pty;
    TReplyScript script;
    script.pauseAtByte = 1000;
    script.pauseFor = 400ms;
    TDeviceSimulator device(script, pty.Slave());
    device.Start();
    std::vector<std::uint8_t> sent;
    for (int round = 0; round < 2; ++round) {
        const auto block = Block(Counting(2500));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(SendAll(pty, block));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(device.Stats().bytesReceived, sent.size() + 999) << "read past its pause";
        EXPECT_EQ(pty.Receive(std::size_t{1}), std::vector<std::uint8_t>{0x11});
        EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms) << "no pause";
        sent.insert(sent.end(), block.begin(), block.end());
    }
    device.Stop();
    EXPECT_EQ(device.Accepted(), sent);
}

}  // namespace
}  // namespace lumara
