// The Win32 link against devices: scripts/test-windows runs this under wine with lumara-devsim
// accepting every block behind the COM port LUMARA_TEST_PORT, another one rejecting every block
// with 0x05 behind LUMARA_TEST_OTHER_PORT, and LUMARA_TEST_MISSING_PORT naming a COM port that
// does not exist.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "ComPort.h"

namespace lumara {
namespace {

using Clock = std::chrono::steady_clock;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class Win32DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = Env("LUMARA_TEST_PORT");
        otherPort = Env("LUMARA_TEST_OTHER_PORT");
        missingPort = Env("LUMARA_TEST_MISSING_PORT");
        if (port.empty() || otherPort.empty() || missingPort.empty()) {
            GTEST_SKIP() << "no device: scripts/test-windows runs these tests";
        }
        link = MakeComPort(port);
    }

    // Sends one block and returns the device's reply, 0xFF when it sent none.
    std::uint8_t SendBlock() {
        const std::uint8_t block[] = {0x00, 0x03, 0x11, 0x13, 0x00};
        link->Purge();
        return link->SendBlock(block).Byte().value_or(0xFF);
    }

    std::string port;
    std::string otherPort;
    std::string missingPort;
    std::unique_ptr<TSerialLink> link;
};

TEST_F(Win32DeviceTest, OpenRaiseSendReadClose) {
    link->SetSynchronous();
    link->Open();
    ASSERT_TRUE(link->Connected());
    EXPECT_NO_THROW(link->RaiseDtrRts()) << "a port without modem lines is no failure";
    EXPECT_EQ(SendBlock(), 0x11);
    EXPECT_EQ(SendBlock(), 0x11);
    link->Close();
    EXPECT_FALSE(link->Connected());
    link->Close();
}

TEST_F(Win32DeviceTest, OpeningAnOpenLinkDoesNothing) {
    link->Open();
    link->Open();
    ASSERT_TRUE(link->Connected());
    EXPECT_EQ(SendBlock(), 0x11);
}

// A block cut short (its length field asks for 16 bytes, 1 follows) leaves the device waiting
// for the rest: it stays silent, and the block is given up after 1100 ms and the allowance for
// what the driver and the adapter may still hold.
TEST_F(Win32DeviceTest, SilentDeviceIsGivenUpAfterTheReplyTimeOut) {
    link->Open();
    const std::uint8_t cutShort[] = {0x00, 0x10, 0xAA};
    const auto start = Clock::now();
    EXPECT_EQ(link->SendBlock(cutShort).Byte(), std::nullopt);
    const auto waited = Clock::now() - start;
    // 1100 ms + 356 ms; wide bounds, a busy machine may be slow.
    EXPECT_GE(waited, std::chrono::milliseconds(1100));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(Win32DeviceTest, ChangingThePortOfAnOpenLinkReopensItOnTheNewPort) {
    link->Open();
    ASSERT_EQ(SendBlock(), 0x11);
    link->SetPort(otherPort);
    EXPECT_EQ(link->Port(), otherPort);
    ASSERT_TRUE(link->Connected());
    EXPECT_EQ(SendBlock(), 0x05) << "still talking to the device on " << port;
}

TEST_F(Win32DeviceTest, ReopeningOnAMissingPortLeavesTheLinkClosed) {
    link->Open();
    EXPECT_THROW(link->SetPort(missingPort), EComPortExt);
    EXPECT_FALSE(link->Connected());
    const std::uint8_t block[] = {0x00, 0x00};
    EXPECT_THROW(link->SendBlock(block), EComPortExt);
}

}  // namespace
}  // namespace lumara
