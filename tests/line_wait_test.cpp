// The wait for a block's reply against simulated drivers, each on a clock of its own: how long a
// silent device, or one that stopped reading, is waited for on each kind of line, and that a late
// reply is still taken.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "BlockTiming.h"
#include "LineWait.h"
#include "SimulatedLine.h"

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
};

struct LineWaitCase {
    const char* name;
    TLineKind kind;
    TLineModel model;
    std::size_t blockSize;
    std::optional<std::uint8_t> reply;  // nothing: no reply is the verdict
    TFrom from = TFrom::Arrived;
    milliseconds earliest{0};
    milliseconds latest{0};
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

// A device that stops reading is given up kStallLimit after the driver's last sign of life, which
// comes at most every 256 bytes (the room a tty wakes its writer for): 22 ms before its last byte.
constexpr milliseconds kStalled = 1100ms - 23ms;
// Behind cdc_acm the last sign is the last transfer that went whole, up to 1 280 bytes of line
// time (111 ms) before the device's last byte, seen within a look (20 ms).
constexpr milliseconds kCdcStalled = 1100ms - 112ms - 20ms;

class LineWaitTest : public ::testing::TestWithParam<LineWaitCase> {};

TEST_P(LineWaitTest, VerdictComesInItsWindow) {
    const LineWaitCase& c = GetParam();
    TSimulatedLine line(c.model);
    std::vector<std::uint8_t> block(c.blockSize, 0x5A);
    const auto reply = SendAndAwaitReply(line, block, c.kind);
    ASSERT_EQ(reply, c.reply);
    if (c.reply) {
        ASSERT_TRUE(line.BlockArrived());
        // Taken as it comes, not at the end of some wait.
        EXPECT_LE(line.Now() - (*line.BlockArrived() + *c.model.replyAfter), 1ms);
        return;
    }
    const auto from = c.from == TFrom::Arrived ? line.BlockArrived() : line.LastTaken();
    ASSERT_TRUE(from.has_value()) << "the block never reached the device";
    const auto waited = std::chrono::duration_cast<milliseconds>(line.Now() - *from);
    EXPECT_GE(waited, c.earliest) << "given up before the device could have answered";
    EXPECT_LE(waited, c.latest) << "waited beyond its bound";
}

// A silent device is given up 1100 ms after the block's last byte can have left the line, and
// within 1.35 s of it (USB-serial: plus its chip's 4 KiB of line time, 356 ms); a device that
// stops reading within 1100 ms of the last byte it took and the same allowance.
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
                     kStalled,
                     1350ms},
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
                     kStalled,
                     1350ms},
        LineWaitCase{"UartDeviceStopsReadingOnceTheDriverHasAll",
                     TLineKind::Uart,
                     StoppingAfter(Uart(), 500),
                     2000,
                     {},
                     TFrom::LastTaken,
                     kStalled,
                     1350ms},
        LineWaitCase{"UartNeverDraining",
                     TLineKind::Uart,
                     StoppingAfter(Uart(), 0),
                     2000,
                     {},
                     TFrom::LastTaken,
                     kStalled,
                     1350ms},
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
                     kStalled,
                     1350ms},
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
                     kStalled,
                     1350ms + 356ms}),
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
                     kStalled,
                     1350ms},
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
                     1350ms},
        LineWaitCase{"UartBlock1K", TLineKind::Uart, Answering(UartTty(), 2ms), 1026, 0x11},
        LineWaitCase{"UartBlock16K", TLineKind::Uart, Answering(UartTty(), 2ms), 16386, 0x11},
        LineWaitCase{"UartBlock64K", TLineKind::Uart, Answering(UartTty(), 2ms), 65537, 0x11},
        LineWaitCase{"UartStopsMidBlock64K",
                     TLineKind::Uart,
                     StoppingAfter(UartTty(), 30000),
                     65537,
                     {},
                     TFrom::LastTaken,
                     kStalled,
                     1350ms}),
    [](const auto& row) { return std::string(row.param.name); });

// The idle function runs all through a long block and its reply, never more than kIdleInterval
// of the line's time apart.
TEST(LineWaitIdleTest, RunsAllThroughALongBlock) {
    const std::pair<TLineKind, TLineModel> lines[] = {
        {TLineKind::Virtual, Answering(PtyAtLineSpeed(), 1000ms)},
        {TLineKind::UsbCdc, Answering(CdcBridge(), 1000ms)},
        {TLineKind::Uart, Answering(UartTty(), 1000ms)}};
    for (const auto& [kind, model] : lines) {
        TSimulatedLine line(model);
        const std::vector<std::uint8_t> block(65537, 0x5A);
        auto last = line.Now();
        milliseconds longest{0};
        int turns = 0;
        const TLinkIdle idle = [&] {
            longest =
                std::max(longest, std::chrono::duration_cast<milliseconds>(line.Now() - last));
            last = line.Now();
            ++turns;
        };
        EXPECT_EQ(SendAndAwaitReply(line, block, kind, idle), 0x11);
        longest = std::max(longest, std::chrono::duration_cast<milliseconds>(line.Now() - last));
        EXPECT_LE(longest, kIdleInterval);
        EXPECT_GT(turns, 100);  // 5.7 s on the line and a second for the reply
    }
}

// Where the driver holds nothing back (a pseudo-terminal), the whole wait is one wait: the reply
// costs no extra look at the driver.
TEST(LineWaitCostTest, NothingQueuedMeansOneLookAndOneWait) {
    TSimulatedLine line(Answering(Pty(), 1ms));
    const std::vector<std::uint8_t> block(1026, 0x5A);
    EXPECT_EQ(SendAndAwaitReply(line, block, TLineKind::Virtual), 0x11);
    EXPECT_EQ(line.QueueLooks(), 1);
    EXPECT_EQ(line.Waits(), 1);
}

}  // namespace
}  // namespace lumara
