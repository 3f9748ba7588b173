// The wait for a block's reply against simulated drivers, each on a clock of its own: how long a
// silent device, or one that stopped reading, is waited for on each kind of line, and that a late
// reply is still taken.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "SimulatedLine.h"
#include "link/BlockTiming.h"
#include "link/serial/DriverDevice.h"
#include "link/serial/LineWait.h"

namespace lumara {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::TLineModel;
using test::TSimulatedLine;

// From which moment a missing reply's verdict is timed.
enum class TFrom {
    Arrived,    // the device had the whole block
    LastTaken,  // the device took its last byte (it stopped reading)
    Start,      // the block's first byte went to the driver
};

using TEnd = TBlockReply::TEnd;

struct LineWaitCase {
    const char* name;
    TLineKind kind;
    TLineModel model;
    std::size_t blockSize;
    std::optional<std::uint8_t> reply;  // nothing: no reply is the verdict
    TFrom from = TFrom::Arrived;
    milliseconds earliest{0};
    milliseconds latest{0};
    TEnd end = TEnd::Silent;  // the verdict when no reply
};

std::ostream& operator<<(std::ostream& os, const LineWaitCase& c) {
    return os << c.name;
}

// A pseudo-terminal: a large buffer, no line.
TLineModel Pty() {
    TLineModel model;
    model.driverBuffer = 65536;
    model.lineRate = 0;
    return model;
}
// A pseudo-terminal whose buffer fills when its reader stops.
TLineModel PtyFull() {
    TLineModel model = Pty();
    model.driverBuffer = 8192;
    return model;
}
TLineModel QuietlyFreeing(TLineModel model, std::size_t room) {
    model.quietRoom = room;
    return model;
}
// A 16550A: the serial core's 4 KiB buffer, the line at 115200, a 16-byte FIFO.
TLineModel Uart() {
    TLineModel model;
    model.hiddenBytes = 16;
    return model;
}
// cdc_acm: USB takes the bytes at once, but every write counts as 10 240 bytes for a few ms.
TLineModel Cdc() {
    TLineModel model;
    model.lineRate = 0;
    model.overCount = 10240;
    model.overCountFor = 5ms;
    return model;
}
// An FT2232H channel: its chip holds 4 KiB that the driver no longer counts.
TLineModel UsbSerial() {
    TLineModel model;
    model.hiddenBytes = 4096;
    return model;
}
TLineModel Answering(TLineModel model, milliseconds after) {
    model.replyAfter = after;
    return model;
}
TLineModel StoppingAfter(TLineModel model, std::size_t bytes) {
    model.stopsAfter = bytes;
    return model;
}

// Far ends that take bytes no faster than a 115200 line, behind the drivers' own wake-up rules.
// A pseudo-terminal read at line speed (a bridge to a network serial server, a simulator pacing
// itself): 13 824 bytes held unread at most, counted as none, room freed without a wake-up.
TLineModel PtyAtLineSpeed() {
    TLineModel model;
    model.driverBuffer = 13824;
    model.wake = TLineModel::TWake::Never;
    model.counts = false;
    return model;
}
// cdc_acm behind a bridge to a 115200 UART: 16 transfers of 1 280 bytes, each counted full while
// busy, a writer woken only below 256 counted; the bridge's 128-byte buffer on its USB side.
TLineModel CdcBridge() {
    TLineModel model;
    model.driverBuffer = 16 * 1280;
    model.transferSize = 1280;
    model.wake = TLineModel::TWake::BelowLow;
    model.hiddenBytes = 128;
    return model;
}
// The serial core's 4 KiB buffer as a tty wakes its writer: only below 256 held.
TLineModel UartTty() {
    TLineModel model = Uart();
    model.wake = TLineModel::TWake::BelowLow;
    return model;
}

// A device that stops reading is given up StallLimit(kind) after the driver's last sign of life,
// which comes at most every 256 bytes (the room a tty wakes its writer for): 22 ms before its last
// byte, and seen within a look (20 ms); up to 250 ms later where the driver frees room it does not
// announce.
milliseconds Stall(TLineKind kind) {
    return std::chrono::duration_cast<milliseconds>(StallLimit(kind));
}
milliseconds StalledEarliest(TLineKind kind) {
    return Stall(kind) - 23ms;
}
milliseconds StalledLatest(TLineKind kind) {
    return Stall(kind) + 250ms;
}
// Behind cdc_acm the last sign is the last transfer that went whole, up to 1 280 bytes of line
// time (111 ms) before the device's last byte, seen within a look (20 ms).
const milliseconds kCdcStalled = Stall(TLineKind::UsbCdc) - 112ms - 20ms;

class LineWaitTest : public ::testing::TestWithParam<LineWaitCase> {};

TEST_P(LineWaitTest, VerdictComesInItsWindow) {
    const LineWaitCase& c = GetParam();
    TSimulatedLine line(c.model);
    std::vector<std::uint8_t> block(c.blockSize, 0x5A);
    const TBlockReply sent = SendAndAwaitReply(line, block, c.kind);
    const auto reply = sent.Byte();
    ASSERT_EQ(reply, c.reply);
    if (c.reply) {
        ASSERT_TRUE(line.BlockArrived());
        // Taken as it comes, not at the end of some wait (or, where the code under test was held
        // up when it came, as the hold ends: within a look of its start, at most 20 ms).
        auto due = *line.BlockArrived() + *c.model.replyAfter;
        if (c.model.holdAt) {
            due = std::max(due, line.Start() + *c.model.holdAt + 20ms + c.model.holdFor);
        }
        EXPECT_LE(line.Now() - due, 1ms);
        return;
    }
    EXPECT_EQ(sent.end, c.end);
    const auto from = c.from == TFrom::Arrived     ? line.BlockArrived()
                      : c.from == TFrom::LastTaken ? std::optional(line.LastTaken())
                                                   : std::optional(line.Start());
    ASSERT_TRUE(from.has_value()) << "the block never reached the device";
    const auto waited = std::chrono::duration_cast<milliseconds>(line.Now() - *from);
    EXPECT_GE(waited, c.earliest) << "given up before the device could have answered";
    EXPECT_LE(waited, c.latest) << "waited beyond its bound";
}

// A silent device is given up 1100 ms after the block's last byte can have left the line, and
// within 1.35 s of it (USB-serial: plus its chip's 4 KiB of line time, 356 ms); a device that
// stops reading StallLimit after the driver's last sign of its reading.
INSTANTIATE_TEST_SUITE_P(
    Drivers, LineWaitTest,
    ::testing::Values(
        LineWaitCase{"PtyAnswers", TLineKind::Virtual, Answering(Pty(), 2ms), 1026, 0x11},
        LineWaitCase{"PtyAnswersLate", TLineKind::Virtual, Answering(Pty(), 1099ms), 1026, 0x11},
        LineWaitCase{
            "PtySilent", TLineKind::Virtual, Pty(), 1026, {}, TFrom::Arrived, 1100ms, 1350ms},
        LineWaitCase{"PtyDeviceStopsReadingMidBlock",
                     TLineKind::Virtual,
                     QuietlyFreeing(StoppingAfter(PtyFull(), 3000), 5632),
                     65537,
                     {},
                     TFrom::LastTaken,
                     StalledEarliest(TLineKind::Virtual),
                     StalledLatest(TLineKind::Virtual),
                     TEnd::Stopped},
        LineWaitCase{"UartAnswersLate", TLineKind::Uart, Answering(Uart(), 1099ms), 4000, 0x11},
        LineWaitCase{"UartLargestBlockAnswersLate", TLineKind::Uart, Answering(Uart(), 1099ms),
                     65537, 0x11},
        LineWaitCase{
            "UartSilent", TLineKind::Uart, Uart(), 1026, {}, TFrom::Arrived, 1100ms, 1350ms},
        LineWaitCase{"UartSilentLargestBlock",
                     TLineKind::Uart,
                     Uart(),
                     65537,
                     {},
                     TFrom::Arrived,
                     1100ms,
                     1350ms},
        LineWaitCase{"UartDeviceStopsReadingMidBlock",
                     TLineKind::Uart,
                     StoppingAfter(Uart(), 20000),
                     65537,
                     {},
                     TFrom::LastTaken,
                     StalledEarliest(TLineKind::Uart),
                     StalledLatest(TLineKind::Uart),
                     TEnd::Stopped},
        LineWaitCase{"UartDeviceStopsReadingOnceTheDriverHasAll",
                     TLineKind::Uart,
                     StoppingAfter(Uart(), 500),
                     2000,
                     {},
                     TFrom::LastTaken,
                     StalledEarliest(TLineKind::Uart),
                     StalledLatest(TLineKind::Uart),
                     TEnd::Stopped},
        LineWaitCase{"UartNeverDraining",
                     TLineKind::Uart,
                     StoppingAfter(Uart(), 0),
                     2000,
                     {},
                     TFrom::LastTaken,
                     StalledEarliest(TLineKind::Uart),
                     StalledLatest(TLineKind::Uart),
                     TEnd::Stopped},
        LineWaitCase{"CdcOverCountingAnswersLate", TLineKind::UsbCdc, Answering(Cdc(), 1099ms),
                     1026, 0x11},
        LineWaitCase{"CdcOverCountingSilent",
                     TLineKind::UsbCdc,
                     Cdc(),
                     1026,
                     {},
                     TFrom::Arrived,
                     1100ms,
                     1350ms},
        LineWaitCase{"CdcDeviceStopsReadingMidBlock",
                     TLineKind::UsbCdc,
                     StoppingAfter(Cdc(), 3000),
                     16386,
                     {},
                     TFrom::LastTaken,
                     StalledEarliest(TLineKind::UsbCdc),
                     StalledLatest(TLineKind::UsbCdc),
                     TEnd::Stopped},
        LineWaitCase{"UsbSerialChipFullAnswersLate", TLineKind::UsbSerial,
                     Answering(UsbSerial(), 1099ms), 8192, 0x11},
        LineWaitCase{"UsbSerialSilent",
                     TLineKind::UsbSerial,
                     UsbSerial(),
                     1026,
                     {},
                     TFrom::Arrived,
                     1100ms,
                     1350ms + 356ms},
        LineWaitCase{"UsbSerialDeviceStopsReadingMidBlock",
                     TLineKind::UsbSerial,
                     StoppingAfter(UsbSerial(), 10000),
                     65537,
                     {},
                     TFrom::LastTaken,
                     StalledEarliest(TLineKind::UsbSerial),
                     StalledLatest(TLineKind::UsbSerial),
                     TEnd::Stopped}),
    [](const auto& row) { return std::string(row.param.name); });

// A far end that keeps reading at line speed is never a stall, whatever the driver's wake-up
// rule and the block's size; one that stops is given up within the usual bound of its stop.
INSTANTIATE_TEST_SUITE_P(
    LineSpeed, LineWaitTest,
    ::testing::Values(
        LineWaitCase{"PtyBlock1K", TLineKind::Virtual, Answering(PtyAtLineSpeed(), 2ms), 1026,
                     0x11},
        LineWaitCase{"PtyBlock16K", TLineKind::Virtual, Answering(PtyAtLineSpeed(), 2ms), 16386,
                     0x11},
        LineWaitCase{"PtyBlock64K", TLineKind::Virtual, Answering(PtyAtLineSpeed(), 2ms), 65537,
                     0x11},
        LineWaitCase{"PtyBlock64KAnswersLate", TLineKind::Virtual,
                     Answering(PtyAtLineSpeed(), 1099ms), 65537, 0x11},
        LineWaitCase{"PtySilentBlock1K",
                     TLineKind::Virtual,
                     PtyAtLineSpeed(),
                     1026,
                     {},
                     TFrom::Arrived,
                     1100ms,
                     1350ms},
        LineWaitCase{"PtyStopsMidBlock64K",
                     TLineKind::Virtual,
                     QuietlyFreeing(StoppingAfter(PtyAtLineSpeed(), 30000), 4096),
                     65537,
                     {},
                     TFrom::LastTaken,
                     StalledEarliest(TLineKind::Virtual),
                     StalledLatest(TLineKind::Virtual),
                     TEnd::Stopped},
        LineWaitCase{"CdcBlock1K", TLineKind::UsbCdc, Answering(CdcBridge(), 2ms), 1026, 0x11},
        LineWaitCase{"CdcBlock16K", TLineKind::UsbCdc, Answering(CdcBridge(), 2ms), 16386, 0x11},
        LineWaitCase{"CdcBlock64K", TLineKind::UsbCdc, Answering(CdcBridge(), 2ms), 65537, 0x11},
        LineWaitCase{"CdcBlock64KAnswersLate", TLineKind::UsbCdc, Answering(CdcBridge(), 1099ms),
                     65537, 0x11},
        LineWaitCase{"CdcSilentBlock1K",
                     TLineKind::UsbCdc,
                     CdcBridge(),
                     1026,
                     {},
                     TFrom::Arrived,
                     1100ms,
                     1350ms},
        LineWaitCase{"CdcStopsMidBlock64K",
                     TLineKind::UsbCdc,
                     StoppingAfter(CdcBridge(), 30000),
                     65537,
                     {},
                     TFrom::LastTaken,
                     kCdcStalled,
                     StalledLatest(TLineKind::UsbCdc),
                     TEnd::Stopped},
        LineWaitCase{"UartBlock1K", TLineKind::Uart, Answering(UartTty(), 2ms), 1026, 0x11},
        LineWaitCase{"UartBlock16K", TLineKind::Uart, Answering(UartTty(), 2ms), 16386, 0x11},
        LineWaitCase{"UartBlock64K", TLineKind::Uart, Answering(UartTty(), 2ms), 65537, 0x11},
        LineWaitCase{"UartStopsMidBlock64K",
                     TLineKind::Uart,
                     StoppingAfter(UartTty(), 30000),
                     65537,
                     {},
                     TFrom::LastTaken,
                     StalledEarliest(TLineKind::Uart),
                     StalledLatest(TLineKind::Uart),
                     TEnd::Stopped}),
    [](const auto& row) { return std::string(row.param.name); });

// Paths that hide the line, devices that read in bursts or slowly, and a waiting thread held up:
// a device that still takes the block is never given up on.

// A device server: the bench's tty (a pseudo-terminal of a bridge, or a "virtual COM" port) is
// drained into the network at once, the device taking the bytes at line speed far away.
TLineModel DeviceServer() {
    TLineModel model;
    model.driverBuffer = 65536;
    model.counts = false;
    model.hiddenBytes = std::size_t{1} << 20;
    return model;
}
// cdc_acm on a fast bus: transfers of 20 480 bytes (1 024-byte packets), each counted full while
// busy, the device's side holding 8 KiB of them; the count stands still for 1.78 s of line time
// while a device at line speed takes one transfer.
TLineModel CdcLargeTransfers() {
    TLineModel model;
    model.driverBuffer = 16 * 20480;
    model.transferSize = 20480;
    model.wake = TLineModel::TWake::BelowLow;
    model.hiddenBytes = 8192;
    return model;
}
// The code under test held up for `holdFor` from `holdAt` after the start on.
TLineModel HeldUp(TLineModel model, milliseconds holdAt, milliseconds holdFor) {
    model.holdAt = holdAt;
    model.holdFor = holdFor;
    return model;
}
// A device that takes bytes at `rate` bytes a second, whatever the line's speed (a slow USB
// device, a flow-controlled line).
TLineModel TakingAt(TLineModel model, double rate) {
    model.lineRate = rate;
    return model;
}

const milliseconds kLargeCdcStalled =
    Stall(TLineKind::UsbCdc) - std::chrono::duration_cast<milliseconds>(LineTime(20480)) - 20ms;
const milliseconds kSlow16K = std::chrono::duration_cast<milliseconds>(SlowLimit(16386));

INSTANTIATE_TEST_SUITE_P(
    Paths, LineWaitTest,
    ::testing::Values(LineWaitCase{"DeviceServerBlock16K", TLineKind::Virtual,
                                   Answering(DeviceServer(), 2ms), 16386, 0x11},
                      LineWaitCase{"DeviceServerBlock64K", TLineKind::Virtual,
                                   Answering(DeviceServer(), 2ms), 65537, 0x11},
                      LineWaitCase{"DeviceServerBlock64KAnswersLate", TLineKind::Virtual,
                                   Answering(DeviceServer(), 1099ms), 65537, 0x11},
                      LineWaitCase{"DeviceServerBlock64KUnknownDriver", TLineKind::Unknown,
                                   Answering(DeviceServer(), 1099ms), 65537, 0x11},
                      LineWaitCase{"DeviceServerSilentBlock64K",
                                   TLineKind::Virtual,
                                   DeviceServer(),
                                   65537,
                                   {},
                                   TFrom::Arrived,
                                   1100ms,
                                   1350ms},
                      LineWaitCase{"CdcLargeTransfersBlock64K", TLineKind::UsbCdc,
                                   Answering(CdcLargeTransfers(), 2ms), 65537, 0x11},
                      LineWaitCase{"CdcLargeTransfersStopsMidBlock64K",
                                   TLineKind::UsbCdc,
                                   StoppingAfter(CdcLargeTransfers(), 30000),
                                   65537,
                                   {},
                                   TFrom::LastTaken,
                                   kLargeCdcStalled,
                                   StalledLatest(TLineKind::UsbCdc),
                                   TEnd::Stopped},
                      LineWaitCase{"CdcBlock64KThreadHeldUpWhileDraining", TLineKind::UsbCdc,
                                   HeldUp(Answering(CdcBridge(), 2ms), 4200ms, 1500ms), 65537,
                                   0x11},
                      LineWaitCase{"UartBlock8KThreadHeldUpWhileDraining", TLineKind::Uart,
                                   HeldUp(Answering(UartTty(), 900ms), 450ms, 1140ms), 8194, 0x11},
                      LineWaitCase{"UartDeviceAtAFifthOfTheLine", TLineKind::Uart,
                                   Answering(TakingAt(UartTty(), 2304), 2ms), 16386, 0x11},
                      LineWaitCase{"CdcDeviceAtAThirdOfTheLine", TLineKind::UsbCdc,
                                   Answering(TakingAt(CdcBridge(), 3840), 2ms), 65537, 0x11},
                      LineWaitCase{"UartDeviceFarTooSlow",
                                   TLineKind::Uart,
                                   Answering(TakingAt(UartTty(), 500), 2ms),
                                   16386,
                                   {},
                                   TFrom::Start,
                                   kSlow16K,
                                   kSlow16K + 50ms,
                                   TEnd::TooSlow}),
    [](const auto& row) { return std::string(row.param.name); });

// A device too slow is told from one that stopped: how far it got, and after how long.
TEST(LineWaitSlowTest, TooSlowSaysHowFarTheDeviceGot) {
    TSimulatedLine line(Answering(TakingAt(UartTty(), 500), 2ms));
    const std::vector<std::uint8_t> block(16386, 0x5A);
    const TBlockReply sent = SendAndAwaitReply(line, block, TLineKind::Uart);
    ASSERT_EQ(sent.end, TEnd::TooSlow);
    // 500 bytes a second for 14.2 s, and what the UART's FIFO holds.
    EXPECT_NEAR(static_cast<double>(sent.taken), 500 * 14.22 + 16, 300);
    EXPECT_NEAR(static_cast<double>(sent.spent.count()), 14220, 60);
}

// A write the driver refuses in the middle of the block: nothing more is written, the reply is
// waited for as after any block (the device may answer what it got), and the system's text is
// kept for the message.
TEST(LineWaitWriteErrorTest, TheSystemsTextIsKeptAndTheReplyStillWaitedFor) {
    TLineModel model = UartTty();
    model.writeFailsAfter = 1000;
    model.writeError = "Input/output error";
    TSimulatedLine line(model);
    const std::vector<std::uint8_t> block(4098, 0x5A);
    const TBlockReply sent = SendAndAwaitReply(line, block, TLineKind::Uart);
    EXPECT_EQ(sent.end, TEnd::Silent);
    EXPECT_EQ(sent.writeError, "Input/output error");
    EXPECT_EQ(line.Delivered(), 1000u) << "nothing written after the failure";
    // Not given up before the reply time-out after the bytes that went have left the line.
    ASSERT_TRUE(line.Now() > line.LastTaken());
    EXPECT_GE(line.Now() - line.LastTaken(), kReplyTimeout);
}

// Where the driver holds nothing back (a pseudo-terminal), the whole wait is one wait: the reply
// costs no extra look at the driver.
TEST(LineWaitCostTest, NothingQueuedMeansOneLookAndOneWait) {
    TSimulatedLine line(Answering(Pty(), 1ms));
    const std::vector<std::uint8_t> block(1026, 0x5A);
    EXPECT_EQ(SendAndAwaitReply(line, block, TLineKind::Virtual).Byte(), 0x11);
    EXPECT_EQ(line.QueueLooks(), 1);
    EXPECT_EQ(line.Waits(), 1);
}

// A Windows port's driver device, as SERIALCOMM names it: only usbser.sys's say what lies past
// the driver (a CDC-ACM device, given its longer bursts); the rest are allowed for as unknown.
TEST(DriverDeviceTest, OnlyTheSystemsCdcDriverIsKnownByItsName) {
    const std::pair<const char*, TLineKind> rows[] = {
        {"\\Device\\USBSER000", TLineKind::UsbCdc},
        {"\\device\\usbser012", TLineKind::UsbCdc},
        {"\\Device\\Serial0", TLineKind::Unknown},
        {"\\Device\\VCP0", TLineKind::Unknown},
        {"\\Device\\Silabser0", TLineKind::Unknown},
        {"\\Device\\USBSER", TLineKind::Unknown},  // a name cut short
        {"USBSER000", TLineKind::Unknown},
        {"", TLineKind::Unknown},
    };
    for (const auto& [device, kind] : rows) {
        EXPECT_EQ(LineKindOfDriverDevice(device), kind) << device;
    }
}

}  // namespace
}  // namespace lumara
