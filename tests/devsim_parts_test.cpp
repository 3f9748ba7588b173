// The simulated device's parts, each alone: the frame reader (blocks by their length field, a
// block the sender gave up on dropped), the fault plan (answers, stalls, pauses, hang-ups), the
// line pacer (never more than the line carries, a reply no sooner than its line time) and the
// figures. Times are the test's own where the part takes them; the pacer's bounds are the line's
// and hold on a slow machine too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "FaultPlan.h"
#include "Figures.h"
#include "FrameReader.h"
#include "LinePacer.h"

namespace lumara {
namespace {

using namespace std::chrono_literals;
using namespace devsim;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// --- The frame reader ---------------------------------------------------------------------------

// Bytes that come in together, after `silence` of the line's silence.
struct TPiece {
    // Only added to the test's own clock: nothing sleeps, so a row's silence is exact to the
    // millisecond.
    std::chrono::milliseconds silence;
    Bytes bytes;
};

// `startPieces` indexes `pieces` and runs parallel to `blocks`: one entry for each block expected,
// none for a block that is dropped.
struct TFrameRow {
    const char* name;
    std::vector<TPiece> pieces;
    std::vector<Bytes> blocks;             // the blocks read, in order
    std::vector<std::size_t> startPieces;  // the piece each block's first byte came in
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
    // instead of a dump of its bytes.
    friend void PrintTo(const TFrameRow& row, std::ostream* out) { *out << row.name; }
};

class FrameReaderTest : public ::testing::TestWithParam<TFrameRow> {};

TEST_P(FrameReaderTest, ReadsBlocksByTheirLengthAndDropsOneTheSenderGaveUpOn) {
    const TFrameRow& row = GetParam();
    const Clock::time_point t0 = Clock::now();
    TFrameReader reader(t0);
    std::vector<Bytes> blocks;
    std::vector<Clock::time_point> starts;
    std::vector<Clock::time_point> pieceTimes;
    Clock::time_point now = t0;
    for (const TPiece& piece : row.pieces) {
        now += piece.silence;
        pieceTimes.push_back(now);
        // Asked before the piece's bytes are taken. Were it asked after them, the row with 251 ms
        // would feed 00 01 EE into the unfinished block of length 5, and neither block would ever
        // come out.
        reader.DropIfAbandoned(now);
        for (const std::uint8_t byte : piece.bytes) {
            if (auto frame = reader.Take(byte, now)) {
                blocks.push_back(frame->bytes);
                starts.push_back(frame->start);
            }
        }
        // The piece's time is handed over after its bytes. The next DropIfAbandoned gets the
        // following piece's time, so the two calls lie exactly that piece's silence apart.
        reader.Heard(now);
    }
    EXPECT_EQ(blocks, row.blocks);
    // An ASSERT, because the loop below uses the same index in both vectors.
    ASSERT_EQ(starts.size(), row.startPieces.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // The start is the time of the block's first length byte, not of the byte that completes
        // it: a block cut after one length byte still starts in piece 0. Equality is exact because
        // the times are the test's own.
        EXPECT_EQ(starts[k], pieceTimes[row.startPieces[k]]) << "block " << k;
    }
    // Each stream ends on a block boundary, so a byte left in the reader means a block was misread
    // or a dropped one was not cleared.
    EXPECT_TRUE(reader.Empty());
}

// Length 0x0100 is 256, the smallest with a zero low byte and a high byte in use. A reader that
// ignored the high byte would take 01 00 for an empty block and read the payload as further
// blocks.
Bytes LongBlock() {
    Bytes block{0x01, 0x00};
    for (int k = 0; k < 256; ++k) {
        block.push_back(static_cast<std::uint8_t>(k));
    }
    return block;
}

// The two silence rows pin the limit from both sides: 250 ms keeps the block, 251 ms drops it. The
// row names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, FrameReaderTest,
    ::testing::Values(TFrameRow{"BackToBack",
                                {{0ms, {0x00, 0x02, 0xAA, 0xBB, 0x00, 0x01, 0xCC}}},
                                {{0x00, 0x02, 0xAA, 0xBB}, {0x00, 0x01, 0xCC}},
                                {0, 0}},
                      TFrameRow{"EmptyBlock",
                                {{0ms, {0x00, 0x00, 0x00, 0x01, 0xDD}}},
                                {{0x00, 0x00}, {0x00, 0x01, 0xDD}},
                                {0, 0}},
                      TFrameRow{"LengthFieldsHighByte", {{0ms, LongBlock()}}, {LongBlock()}, {0}},
                      TFrameRow{"CutInItsLengthField",
                                {{0ms, {0x00}}, {10ms, {0x01, 0xEE}}},
                                {{0x00, 0x01, 0xEE}},
                                {0}},
                      TFrameRow{"PauseUnderTheSilenceKeepsTheBlock",
                                {{0ms, {0x00, 0x02, 0xAA}}, {250ms, {0xBB}}},
                                {{0x00, 0x02, 0xAA, 0xBB}},
                                {0}},
                      TFrameRow{"SilenceOverItDropsTheBlock",
                                {{0ms, {0x00, 0x05, 0xAA}}, {251ms, {0x00, 0x01, 0xEE}}},
                                {{0x00, 0x01, 0xEE}},
                                {1}}),
    [](const auto& row) { return std::string(row.param.name); });

// --- The fault plan -----------------------------------------------------------------------------

using TAnswer = TFaultPlan::TAnswer;
using TKind = TFaultPlan::TRead::TKind;

struct TAnswerRow {
    const char* name;
    TReplyScript script;
    std::vector<TAnswer> answers;  // to the blocks as they come, numbered as the device numbers
    friend void PrintTo(const TAnswerRow& row, std::ostream* out) { *out << row.name; }
};

class FaultPlanAnswerTest : public ::testing::TestWithParam<TAnswerRow> {};

TEST_P(FaultPlanAnswerTest, AnswersEachBlockAsTheScriptSays) {
    const TAnswerRow& row = GetParam();
    TFaultPlan plan(row.script);
    std::uint64_t accepted = 0;
    std::vector<TAnswer> answers;
    // The number of expected answers decides how many times the plan is asked.
    for (std::size_t k = 0; k < row.answers.size(); ++k) {
        // The number asked about is that of the next block to accept, so a rejected or unanswered
        // block comes again under the same number. With every block rejected twice the plan is
        // asked about 1, 1, 1, 2, 2, 2.
        answers.push_back(plan.AnswerTo(accepted + 1));
        accepted += answers.back() == TAnswer::Accept ? 1 : 0;
    }
    EXPECT_EQ(answers, row.answers);
}

// Blocks count from 1, and `block` 0 means every block. Rejecting(1, 2) is asked about 1, 2, 2, 3
// and rejects only the first 2.
TReplyScript Rejecting(int count, int block) {
    TReplyScript script;
    script.rejectCount = count;
    script.rejectBlock = block;
    return script;
}

TReplyScript AlwaysRejecting() {
    TReplyScript script;
    script.alwaysReject = true;
    return script;
}

// The silence holds from `block` on. With 3 the plan is asked about 1, 2, 3, 3, since a block
// without an answer never raises the accepted count.
TReplyScript SilentFrom(int block) {
    TReplyScript script;
    script.silentFrom = block;
    return script;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FaultPlanAnswerTest,
    ::testing::Values(
        TAnswerRow{"AcceptsAll", {}, {TAnswer::Accept, TAnswer::Accept, TAnswer::Accept}},
        TAnswerRow{"EveryBlockRejectedTwice",
                   Rejecting(2, 0),
                   {TAnswer::Reject, TAnswer::Reject, TAnswer::Accept, TAnswer::Reject,
                    TAnswer::Reject, TAnswer::Accept}},
        TAnswerRow{"OnlyTheSecondRejected",
                   Rejecting(1, 2),
                   {TAnswer::Accept, TAnswer::Reject, TAnswer::Accept, TAnswer::Accept}},
        TAnswerRow{"AlwaysRejects",
                   AlwaysRejecting(),
                   {TAnswer::Reject, TAnswer::Reject, TAnswer::Reject}},
        TAnswerRow{"SilentFromTheThird",
                   SilentFrom(3),
                   {TAnswer::Accept, TAnswer::Accept, TAnswer::None, TAnswer::None}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FaultPlanTest, ReadsStopShortOfTheStallForGood) {
    TReplyScript script;
    script.stallAtByte = 100;
    TFaultPlan plan(script);
    // The arguments are the bytes taken so far in all, those taken of the current block, and the
    // most the caller would read. The stall byte counts from 1 and is itself never read, so 99 of
    // the 4096 are allowed.
    const auto first = plan.NextRead(0, 0, 4096);
    EXPECT_EQ(first.kind, TKind::Read);
    EXPECT_EQ(first.most, 99u);
    // The total and the block's count differ here on purpose: the stall goes by the total, 99 - 98
    // = 1, whatever the position in the block.
    EXPECT_EQ(plan.NextRead(98, 40, 4096).most, 1u);
    EXPECT_EQ(plan.NextRead(99, 41, 4096).kind, TKind::Stall);
    EXPECT_EQ(plan.NextRead(99, 41, 4096).kind, TKind::Stall) << "a stall is for good";
}

// The pause goes by the position in the block, also counted from 1, so nine bytes may be read
// before it. The total stays 0 throughout and plays no part.
TEST(FaultPlanTest, PausesOnceInEveryBlockAtItsByte) {
    TReplyScript script;
    script.pauseAtByte = 10;
    TFaultPlan plan(script);
    for (int block = 0; block < 2; ++block) {
        EXPECT_EQ(plan.NextRead(0, 0, 4096).most, 9u);
        EXPECT_EQ(plan.NextRead(0, 9, 4096).kind, TKind::Pause);
        // The same question as the line before gets another answer: handing out the pause uses it
        // up, and with it goes the limit on the read's size.
        const auto after = plan.NextRead(0, 9, 4096);
        EXPECT_EQ(after.kind, TKind::Read) << "the block's pause is over";
        EXPECT_EQ(after.most, 4096u);
        // Arms the pause again for the next block; without it the second round would not be
        // limited to nine bytes.
        plan.BlockEnded(1);
    }
    // A block dropped before its end has its pause to come again.
    EXPECT_EQ(plan.NextRead(0, 9, 4096).kind, TKind::Pause);
    // The pause was just handed out, so the next call would be a plain read if dropping the block
    // did not arm it again.
    plan.BlockDropped();
    EXPECT_EQ(plan.NextRead(0, 9, 4096).kind, TKind::Pause);
}

TEST(FaultPlanTest, HangsUpAtItsByteOrWhenTheBlockAfterItsLastAcceptedStarts) {
    TReplyScript atByte;
    atByte.hangupAtByte = 5;
    TFaultPlan byByte(atByte);
    EXPECT_FALSE(byByte.HangsUpAt(4));
    EXPECT_TRUE(byByte.HangsUpAt(5));

    TReplyScript afterBlock;
    afterBlock.hangupAfter = 2;
    TFaultPlan byBlock(afterBlock);
    byBlock.BlockEnded(1);
    EXPECT_FALSE(byBlock.HangsUpAt(1000));
    // The second accepted block only makes the hang-up pending. It is carried out at the next byte
    // asked about, whatever its number, so the block's own reply can still go out.
    byBlock.BlockEnded(2);
    EXPECT_TRUE(byBlock.HangsUpAt(1001));
    byBlock.LineOpens();
    EXPECT_FALSE(byBlock.HangsUpAt(1002)) << "a new line's service starts with nothing pending";
}

// --- The line pacer -----------------------------------------------------------------------------

struct TBaudRow {
    const char* name;
    unsigned baud;
    std::chrono::nanoseconds byteTime;
    friend void PrintTo(const TBaudRow& row, std::ostream* out) { *out << row.name; }
};

class LinePacerByteTest : public ::testing::TestWithParam<TBaudRow> {};

// Ten bits are a start bit, eight data bits and a stop bit. The time is cut to whole nanoseconds:
// 10 / 9600 s is 1,041,666.67 ns and gives 1,041,666. Baud 0 means no pacing and a byte time of
// zero.
TEST_P(LinePacerByteTest, AByteTakesTenBitsOfTheLine) {
    const TLinePacer pacer(GetParam().baud);
    EXPECT_EQ(pacer.ByteTime(), GetParam().byteTime);
    EXPECT_EQ(pacer.Paced(), GetParam().baud > 0);
}

INSTANTIATE_TEST_SUITE_P(Bauds, LinePacerByteTest,
                         ::testing::Values(TBaudRow{"Unpaced", 0, 0ns},
                                           TBaudRow{"At9600", 9600, 1'041'666ns},
                                           TBaudRow{"At115200", 115200, 86'805ns},
                                           TBaudRow{"At921600", 921600, 10'850ns}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LinePacerTest, UnpacedLineTakesBytesWhenTheyCome) {
    TLinePacer pacer(0);
    const auto now = Clock::now();
    // The time given comes back unchanged: even 4096 bytes cost nothing on an unpaced line.
    EXPECT_EQ(pacer.Took(4096, now), now);
}

// However the thread is scheduled, the bytes let through by a time are no more than the line
// carried by then (and the one that had just come in when it started).
TEST(LinePacerTest, NeverLetsMoreThanTheLineCarries) {
    TLinePacer pacer(115200);
    const std::atomic<bool> stop{false};
    const auto start = Clock::now();
    std::size_t total = 0;
    bool waited = false;
    while (Clock::now() - start < 30ms) {
        // At 86,805 ns a byte the line carries about 345 bytes in the 30 ms, so the limit of 4096
        // is out of reach and the line alone decides. `stop` is never set here.
        const TLinePacer::TAllowed allowed = pacer.Allows(4096, stop);
        waited = waited || allowed.late.has_value();
        pacer.Took(allowed.bytes, Clock::now());
        total += allowed.bytes;
        // The clock is read again after the bytes are counted, so a thread held up in between only
        // raises the bound and cannot fail the test.
        ASSERT_LE(total, static_cast<std::size_t>((Clock::now() - start) / pacer.ByteTime()) + 1);
    }
    EXPECT_GT(total, 0u);
    EXPECT_TRUE(waited) << "took bytes without waiting for the line";
}

TEST(LinePacerTest, ReplyGoesNoSoonerThanTheBlockAndItsReplyTakeOnTheLine) {
    TLinePacer pacer(115200);
    const auto start = Clock::now();
    pacer.AwaitReply(start, 100);
    // One hundred bytes of block and one of reply make 101 byte times, about 8.77 ms. There is no
    // upper bound, as a busy machine may wake the thread later.
    EXPECT_GE(Clock::now() - start, pacer.ByteTime() * 101);
}

// --- The figures --------------------------------------------------------------------------------

TEST(FiguresTest, HostWaitIsFromEachReplyToTheNextBlocksFirstByte) {
    TFigures figures;
    const auto t0 = Clock::now();
    // No reply has come before the first block, so its start adds nothing to the host's wait.
    figures.BlockStarts(t0);
    figures.Replied(t0 + 5ms);
    figures.BlockStarts(t0 + 8ms);   // 3 ms after the reply
    figures.BlockStarts(t0 + 12ms);  // no reply since the last block: no wait for the host
    figures.Replied(t0 + 20ms);
    figures.BlockStarts(t0 + 24ms);  // 4 ms
    const TSimulatorStats stats = figures.Snapshot();
    // Later blocks leave the first byte's time alone, while the last reply's time moves with each
    // reply. The wait is the sum 3 + 4 ms.
    EXPECT_EQ(stats.firstByte, t0);
    EXPECT_EQ(stats.lastReply, t0 + 20ms);
    EXPECT_EQ(stats.hostWait, 7ms);
}

TEST(FiguresTest, CountsSumsAndLongestAreKeptApart) {
    TFigures figures;
    // Received returns the total before this call, hence 0 and then 100.
    EXPECT_EQ(figures.Received(100), 0u);
    EXPECT_EQ(figures.Received(20), 100u);
    // BlockCame returns the number of the block now coming, one more than those accepted, while
    // `blocks` counts every arrival: three here with one accepted.
    EXPECT_EQ(figures.BlockCame(), 1u);
    figures.BlockAccepted();
    EXPECT_EQ(figures.BlockCame(), 2u);  // rejected: the next is the same block again
    EXPECT_EQ(figures.BlockCame(), 2u);
    // The longest gap is given first and the longest lateness below last, so keeping merely the
    // latest or the first value would fail one of them.
    figures.GapInBlock(3ms);
    figures.GapInBlock(1ms);
    figures.WokeLate(2ms);
    figures.WokeLate(5ms);
    // Holds are summed, 10 + 15 = 25 ms; a maximum would give 15.
    figures.LineHeld(10ms);
    figures.LineHeld(15ms);
    const TSimulatorStats stats = figures.Snapshot();
    EXPECT_EQ(stats.bytesReceived, 120u);
    EXPECT_EQ(figures.BytesReceived(), 120u);
    EXPECT_EQ(stats.blocks, 3u);
    EXPECT_EQ(stats.accepted, 1u);
    EXPECT_EQ(figures.Accepted(), 1u);
    EXPECT_EQ(stats.longestGapInBlock, 3ms);
    EXPECT_EQ(stats.longestLate, 5ms);
    EXPECT_EQ(stats.lineWait, 25ms);
}

}  // namespace
}  // namespace lumara
