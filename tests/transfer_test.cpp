#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "FakeLink.h"
#include "Firmware.h"
#include "RecordingView.h"
#include "Upload.h"
#include "link/BlockTiming.h"
#include "link/BlockTransfer.h"

namespace lumara {
namespace {

using namespace std::chrono_literals;

using test::Bytes;
using test::TFakeLink;
using test::TRecordingView;

std::deque<std::optional<std::uint8_t>> Rejections(int count, std::uint8_t reply) {
    return std::deque<std::optional<std::uint8_t>>(static_cast<std::size_t>(count), reply);
}

struct TransferCase {
    const char* name;
    std::string imageHex;
    // One entry answers one send: 0x11 accepts, another byte rejects, nullopt is silence. Once the
    // list runs out, sends are accepted.
    std::deque<std::optional<std::uint8_t>> replies;
    std::size_t expectedSends;
    std::string expectedError;  // empty: the upload succeeds
};

std::ostream& operator<<(std::ostream& os, const TransferCase& c) {
    return os << c.name;
}

class UploadTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(UploadTest, SendsResendsAndFails) {
    const TransferCase& c = GetParam();
    TFakeLink link;
    link.connected = true;
    link.replies = c.replies;
    TRecordingView view;
    const auto image = test::ImageOf(c.imageHex);
    std::string error;
    try {
        UploadImage(link, image, view);
    } catch (const Exception& e) {
        error = e.Message();
    }
    EXPECT_EQ(error, c.expectedError);
    EXPECT_EQ(link.sends.size(), c.expectedSends);
    // Every send is the whole block the device is waiting for, from its length field; the
    // block moves on only after an accepting reply.
    auto replies = c.replies;
    std::size_t offset = 0;
    for (const auto& send : link.sends) {
        // Stops the test before the length is read beyond the image, which also catches a send
        // after the last block.
        ASSERT_LT(offset + 1, image.Size());
        // The length excludes its own two bytes: 0003 gives a block of 5.
        const std::size_t total =
            (std::size_t{image.bytes[offset]} << 8 | image.bytes[offset + 1]) + 2;
        ASSERT_EQ(send, std::vector<std::uint8_t>(image.bytes.begin() + offset,
                                                  image.bytes.begin() + offset + total));
        // Replays the script with the same default as the link, so `offset` follows what the
        // device has accepted.
        const auto reply = replies.empty() ? std::optional<std::uint8_t>(0x11) : replies.front();
        if (!replies.empty()) {
            replies.pop_front();
        }
        if (reply == 0x11) {
            offset += total;
        }
    }
}

// A block gets at most 12 sends: eleven rejections may still be followed by success, while the
// twelfth ends the upload. The error shows the rejecting byte in hex without a leading zero, so
// 0x05 gives 5. Silence ends the upload at once, without another send.
INSTANTIATE_TEST_SUITE_P(
    Replies, UploadTest,
    ::testing::Values(
        TransferCase{"AllAccepted", "0003AABBCC0000000101", {}, 3, ""},
        TransferCase{"ElevenRejectionsThenAccepted", "0001FF", Rejections(11, 0x05), 12, ""},
        TransferCase{"TwelveRejections", "0001FF", Rejections(12, 0x05), 12, "ошибка CRC 5"},
        TransferCase{"TwelveRejectionsTwoDigits", "0001FF", Rejections(12, 0x13), 12,
                     "ошибка CRC 13"},
        TransferCase{"RejectionByteZero", "0001FF", Rejections(12, 0x00), 12, "ошибка CRC 0"},
        TransferCase{"RejectionByteFF", "0001FF", Rejections(12, 0xFF), 12, "ошибка CRC FF"},
        TransferCase{"SilentDevice", "0001FF0001EE", {std::nullopt}, 1, "нет ответа от устройства"},
        TransferCase{"SilentAfterRejections",
                     "0001FF",
                     {0x05, 0x05, std::nullopt},
                     3,
                     "нет ответа от устройства"},
        TransferCase{"SilentOnSecondBlock",
                     "0001FF0001EE",
                     {0x11, std::nullopt},
                     2,
                     "нет ответа от устройства"},
        TransferCase{"CounterStartsAfreshEveryBlock", "0001FF0001EE",
                     [] {
                         // Eleven rejections and an acceptance make 12 sends for the first block.
                         // The second takes eleven more rejections, then the default acceptance,
                         // giving 24; a counter kept across blocks would fail early.
                         auto r = Rejections(11, 0x05);
                         r.push_back(0x11);
                         for (int k = 0; k < 11; ++k) {
                             r.push_back(0x07);
                         }
                         return r;
                     }(),
                     24, ""},
        TransferCase{"EmptyImage", "", {}, 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(UploadProgressTest, PumpsThenMovesToTheEndOfEveryAcceptedBlock) {
    TFakeLink link;
    link.connected = true;
    link.replies = {0x11, 0x05, 0x11, 0x11};
    TRecordingView view;
    std::vector<std::uint64_t> positionAtPump;
    view.onPump = [&] { positionAtPump.push_back(view.progress.value_or(999)); };
    UploadImage(link, test::ImageOf("0003AABBCC0000000101"), view);
    // Blocks of 5, 2 and 3 bytes end at 5, 7 and 10. The second is sent twice, yet its rejection
    // adds neither a step nor a pump.
    EXPECT_EQ(view.progressSteps, (std::vector<std::uint64_t>{5, 7, 10}));
    // The pump comes before the progress moves, so it sees the previous block's end; 999 stands
    // for no progress set yet.
    EXPECT_EQ(positionAtPump, (std::vector<std::uint64_t>{999, 5, 7}));
    EXPECT_EQ(view.pumps, 3);
}

// With a window's pump, each block and its reply go on a thread of their own while the run's
// thread handles the window's events; what a block throws comes out on the run's thread, through
// the run's one catch point.
TEST(BlockThreadTest, BlocksGoOnTheirOwnThreadWhileTheWindowHandlesItsEvents) {
    TFakeLink link;
    link.connected = true;
    link.replies = {0x11, 0x05, 0x11, std::nullopt};
    test::TTestPump pump;
    TRecordingView view;
    view.pump = &pump;
    const std::thread::id runThread = std::this_thread::get_id();
    std::vector<bool> sentFromRunThread;
    // Each send waits until the run's thread is handling the window's events: were the block on
    // the run's thread, that could not happen during it.
    std::vector<bool> eventsDuringSend;
    link.onWrite = [&] {
        sentFromRunThread.push_back(std::this_thread::get_id() == runThread);
        for (int k = 0; k < 2000 && !pump.handling; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        eventsDuringSend.push_back(pump.handling);
    };
    std::string error;
    try {
        UploadImage(link, test::ImageOf("0003AABBCC00000001FF"), view);
    } catch (const Exception& e) {
        error = e.Message();
        EXPECT_EQ(std::this_thread::get_id(), runThread);
    }
    EXPECT_EQ(error, "нет ответа от устройства");
    EXPECT_EQ(sentFromRunThread, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(eventsDuringSend, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(view.progressSteps, (std::vector<std::uint64_t>{5, 7}));
    EXPECT_EQ(view.pumps, 2);  // between blocks, as without a thread
}

// A modal loop the window enters mid-block (a menu held open, the window dragged) holds back
// only the next block: the block in flight goes on to its reply meanwhile.
TEST(BlockThreadTest, AModalLoopMidBlockDoesNotHoldTheBlockInFlight) {
    TFakeLink link;
    link.connected = true;
    test::TTestPump pump;
    TRecordingView view;
    view.pump = &pump;
    std::atomic<int> sends{0};
    link.onWrite = [&] { ++sends; };
    // The "modal loop": the first turn of the window's events lasts until the block has been
    // answered; the second block waits until it has ended.
    std::vector<int> sendsWhenTheLoopEnded;
    pump.onEvents = [&] {
        if (pump.turns == 1) {
            for (int k = 0; k < 2000 && sends < 1; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sendsWhenTheLoopEnded.push_back(sends);
        }
    };
    UploadImage(link, test::ImageOf("0001AA0001BB"), view);
    EXPECT_EQ(sendsWhenTheLoopEnded, (std::vector<int>{1}));
    EXPECT_EQ(link.sends.size(), 2u);
    EXPECT_EQ(view.progressSteps, (std::vector<std::uint64_t>{3, 6}));
}

// Without a pump (the command line) every block goes on the run's own thread.
TEST(BlockThreadTest, WithoutAPumpBlocksGoOnTheRunsThread) {
    TFakeLink link;
    link.connected = true;
    TRecordingView view;
    const std::thread::id runThread = std::this_thread::get_id();
    bool elsewhere = false;
    link.onWrite = [&] { elsewhere = elsewhere || std::this_thread::get_id() != runThread; };
    UploadImage(link, test::ImageOf("0001AA0001BB"), view);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(link.sends.size(), 2u);
}

// How a send ends that is not an answer: the run's error says why.
TEST(TransferBlockTest, NoAnswerSaysWhy) {
    struct Case {
        TBlockReply ending;
        std::string error;
    };
    TBlockReply writeFailed;
    writeFailed.writeError = "Input/output error";
    TBlockReply stopped;
    stopped.end = TBlockReply::TEnd::Stopped;
    TBlockReply slow;
    slow.end = TBlockReply::TEnd::TooSlow;
    slow.taken = 6000;
    slow.spent = std::chrono::milliseconds(56900);
    const Case cases[] = {
        {TBlockReply{}, "нет ответа от устройства"},
        {stopped, "нет ответа от устройства"},
        {writeFailed, "нет ответа от устройства (ошибка записи в порт: Input/output error)"},
        {slow, "устройство принимает блок слишком медленно: за 57 с принято 6000 из 65537 байт"},
    };
    for (const Case& c : cases) {
        TFakeLink link;
        link.connected = true;
        link.endings = {c.ending};
        std::string error;
        try {
            TransferBlock(link, std::vector<std::uint8_t>(65537, 0x5A));
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(link.sends.size(), 1u) << "a block that got no answer is not sent again";
    }
}

TEST(UploadProgressTest, EmptyImageTouchesNothing) {
    TFakeLink link;
    link.connected = true;
    TRecordingView view;
    UploadImage(link, test::ImageOf(""), view);
    EXPECT_TRUE(link.calls.empty());
    EXPECT_FALSE(view.progress.has_value());
    EXPECT_EQ(view.pumps, 0);
}

TEST(TransferBlockTest, EverySendPurgesThenPutsTheBlockOnTheLine) {
    TFakeLink link;
    link.connected = true;
    link.replies = {0x05};
    const std::vector<std::uint8_t> block{0x00, 0x00};  // L = 0
    TransferBlock(link, block);
    EXPECT_EQ(link.sends, (std::vector<std::vector<std::uint8_t>>{{0, 0}, {0, 0}}));
    // The resend after the rejection purges again, so input left from the first try cannot pass
    // for its reply.
    EXPECT_EQ(link.calls, (std::vector<std::string>{"purge", "send", "purge", "send"}));
}

TEST(LineTimeTest, TenBitsAByteAt115200RoundedUp) {
    EXPECT_EQ(LineTime(0), 0us);
    EXPECT_EQ(LineTime(1), 87us);  // 86.8 us
    // 10240 bits / 115200 is 88888.9 us, rounded up.
    EXPECT_EQ(LineTime(1024), 88889us);
    EXPECT_EQ(LineTime(11520), 1s);
}

TEST(TransferBlockTest, LargestBlockGoesOutWhole) {
    // FFFF is the largest length the two-byte field can hold, making a block of 65537 bytes with
    // its header.
    std::string hex = "FFFF";
    hex.reserve(2 * (65535 + 2));
    for (int k = 0; k < 65535; ++k) {
        hex += "5A";
    }
    TFakeLink link;
    link.connected = true;
    TransferBlock(link, Bytes(hex));
    ASSERT_EQ(link.sends.size(), 1u);
    EXPECT_EQ(link.sends[0], Bytes(hex));
}

}  // namespace
}  // namespace lumara
