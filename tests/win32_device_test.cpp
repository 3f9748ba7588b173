// The Win32 link against devices: scripts/test-windows runs this under wine with lumara-devsim
// accepting every block behind the COM port LUMARA_TEST_PORT, another one rejecting every block
// with 0x05 behind LUMARA_TEST_OTHER_PORT, LUMARA_TEST_MISSING_PORT naming a COM port that does
// not exist, and behind LUMARA_TEST_BURSTY_PORT a device at 115200 baud that stops reading for
// 1.9 s at the 20 000th byte of every block.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Restored.h"
#include "link/ComPort.h"
#include "link/serial/win32_calls.h"
#include "win32_os_error.h"
#include "win32_serial_comm.h"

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

// --- What a driver may answer that wine's ports do not -----------------------------------------

int g_writes = 0;

BOOL WINAPI TakingNothingAtOnce(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    ++g_writes;
    *written = 0;
    return TRUE;
}

BOOL WINAPI RefusingTimeOuts(HANDLE, LPCOMMTIMEOUTS) {
    ::SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}

// A driver that answers every write with 0 bytes at once, its write time-out not waited: the
// link waits between two writes instead of asking again in a spin, and gives the block up as
// stopped within its stall limit.
TEST_F(Win32DeviceTest, DriverTakingNothingAtOnceIsWaitedForNotSpunOn) {
    link->Open();
    std::vector<std::uint8_t> block(1026, 0x5A);
    block[0] = 0x04;
    block[1] = 0x00;
    test::TRestored calls(Win32Calls());
    g_writes = 0;
    Win32Calls().writeFile = TakingNothingAtOnce;
    const auto start = Clock::now();
    const TBlockReply reply = link->SendBlock(block);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(reply.end, TBlockReply::TEnd::Stopped);
    EXPECT_EQ(reply.taken, 0u);
    EXPECT_GE(waited, std::chrono::milliseconds(1100));
    EXPECT_LT(waited, std::chrono::seconds(10));
    // One write a look (20 ms) through a stall limit of 1.46 s: about 75.
    EXPECT_LE(g_writes, 200) << "the driver was asked again in a spin";
}

// Time-outs the driver refuses are the port's failure, named with the system's text, not a read
// error nor a missing reply.
TEST_F(Win32DeviceTest, RefusedTimeOutsAreASetupFailureWithTheSystemsText) {
    link->Open();
    const std::uint8_t block[] = {0x00, 0x01, 0x5A};
    test::TRestored calls(Win32Calls());
    Win32Calls().setCommTimeouts = RefusingTimeOuts;
    try {
        link->SendBlock(block);
        ADD_FAILURE() << "a block went with its time-outs refused";
    } catch (const EComPortExt& e) {
        EXPECT_EQ(e.Message(), "Не удалось настроить порт " + port +
                                   ": тайм-ауты не приняты: " + Win32ErrorText(ERROR_GEN_FAILURE));
        EXPECT_EQ(e.Code(), static_cast<int>(ERROR_GEN_FAILURE));
    }
}

// --- A device that takes a block in bursts ------------------------------------------------------

struct BurstyCase {
    const char* name;
    const wchar_t* driverDevice;  // the port's entry in SERIALCOMM
    bool answered;
};

std::ostream& operator<<(std::ostream& os, const BurstyCase& c) {
    return os << c.name;
}

// The device behind the port stops reading for 1.9 s in the middle of a 40 KiB block. Listed
// under usbser.sys's device, the port is a CDC-ACM device's, whose bursts the link waits out
// (2.52 s); under any other driver's it is allowed for as a USB-serial chip's (1.46 s) and the
// block is given up as stopped. (The stopped row runs last: the device is still in its pause.)
class Win32BurstyDeviceTest : public ::testing::TestWithParam<BurstyCase> {
protected:
    void SetUp() override {
        port = Env("LUMARA_TEST_BURSTY_PORT");
        if (port.empty()) {
            GTEST_SKIP() << "no device: scripts/test-windows runs these tests";
        }
        entry = test::TSerialCommEntry::Find(port);
        ASSERT_NE(entry, nullptr) << port << " is not in SERIALCOMM";
        entry->Put(GetParam().driverDevice);
    }

    std::string port;
    std::unique_ptr<test::TSerialCommEntry> entry;
};

TEST_P(Win32BurstyDeviceTest, APauseIsWaitedOutOnlyBehindADriverThatBurstsThatLong) {
    const auto link = MakeComPort(port);
    link->Open();
    link->Purge();
    std::vector<std::uint8_t> block(40962, 0x5A);
    block[0] = 0xA0;
    block[1] = 0x00;
    const TBlockReply reply = link->SendBlock(block);
    if (GetParam().answered) {
        EXPECT_EQ(reply.Byte(), 0x11);
    } else {
        EXPECT_EQ(reply.end, TBlockReply::TEnd::Stopped);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, Win32BurstyDeviceTest,
                         ::testing::Values(BurstyCase{"CdcDevice", L"\\Device\\USBSER000", true},
                                           BurstyCase{"UsbSerialChip", L"\\Device\\VCP0", false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumara
