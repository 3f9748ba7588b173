#include <gtest/gtest.h>

#include <filesystem>

#include "FakeLink.h"
#include "Files.h"
#include "RecordingView.h"
#include "SystemTexts.h"
#include "UpdateRun.h"

namespace lumara {
namespace {

using test::TFakeLink;
using test::TRecordingView;
using Lines = std::vector<std::string>;

class UpdateRunTest : public ::testing::Test {
protected:
    TRunResult Run() { return RunUpdate(link, view, trusted); }
    std::string File(const std::string& content) {
        view.fileName = dir.Write("fw.hex", content);
        return view.fileName;
    }
    std::string Opened(std::uint64_t n) { return FileOpenedLine(view.fileName, n); }

    test::TTempDir dir;
    TFakeLink link;
    TRecordingView view;
    trust::TTrustedKeys trusted;
};

TEST_F(UpdateRunTest, SuccessfulRunLogsEveryStageAndHoldsTheButtonDuringTheUpload) {
    // Two blocks: length 0003 with AABBCC makes 5 bytes, length 0000 makes 2. That is 14
    // characters in the file and 7 bytes to send.
    File("0003AABBCC0000");
    std::vector<bool> enabledDuringUpload;
    // Takes the latest button state at each pump; back() needs an entry, so the button must have
    // been disabled before the first one.
    view.onPump = [&] { enabledDuringUpload.push_back(view.startEnabled.back()); };

    const TRunResult result = Run();
    EXPECT_EQ(result.status, TRunStatus::Loaded);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(view.log,
              (Lines{"Открываем COM1", "Открыт файл " + view.fileName + " , прочитано 14 байт",
                     "Файл загружен.", "Закрываем COM1"}));
    EXPECT_EQ(view.startEnabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(enabledDuringUpload, (std::vector<bool>{false, false}));
    EXPECT_TRUE(view.progressShown);
    EXPECT_EQ(view.progressMax, 7u);
    // Progress counts bytes sent with their length fields: 0, then 2 + 3 = 5, then 5 + 2 = 7.
    EXPECT_EQ(view.progressSteps, (std::vector<std::uint64_t>{0, 5, 7}));
    EXPECT_EQ(link.calls.front(), "sync");
    EXPECT_EQ(link.calls[1], "open");
    EXPECT_EQ(link.calls[2], "dtr-rts");
    EXPECT_EQ(link.calls.back(), "close");
    EXPECT_FALSE(link.connected);
}

struct FailureCase {
    const char* name;
    std::optional<std::string> content;  // the file's content; none: no file
    // One entry per block sent, where nullopt is silence; after the last one the fake link
    // accepts.
    std::deque<std::optional<std::uint8_t>> replies;
    std::string error;    // text after "Ошибка: " (a prefix for system errors)
    bool fileOpenedLine;  // the file-opened line comes before the error
    std::size_t sends;    // blocks written to the link
    // Empty when the run fails before it touches the button, as with a missing file.
    std::vector<bool> buttonChanges;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
    return os << c.name;
}

// Adds the parameter to the existing fixture, so the helpers and members above serve here too.
class UpdateRunFailureTest : public UpdateRunTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateRunFailureTest, EndsWithOneErrorLineAndClosesTheLink) {
    const FailureCase& c = GetParam();
    if (c.content) {
        File(*c.content);
    } else {
        view.fileName = (dir.Path() / "absent.hex").string();
    }
    link.replies = c.replies;

    const TRunResult result = Run();
    EXPECT_EQ(result.status, TRunStatus::Failed);
    Lines expectedHead{"Открываем COM1"};
    if (c.fileOpenedLine) {
        // Reads the content without a check, so a case with fileOpenedLine set must also have
        // content.
        expectedHead.push_back(Opened(c.content->size()));
    }
    // ASSERT, because the lines below step back two entries from the end of the log.
    ASSERT_EQ(view.log.size(), expectedHead.size() + 2);
    EXPECT_EQ(Lines(view.log.begin(), view.log.end() - 2), expectedHead);
    EXPECT_EQ(view.log[view.log.size() - 2].rfind("Ошибка: " + c.error, 0), 0u)
        << view.log[view.log.size() - 2];
    // The result carries the message the error line shows.
    EXPECT_EQ("Ошибка: " + result.error, view.log[view.log.size() - 2]);
    EXPECT_EQ(view.log.back(), "Закрываем COM1");
    EXPECT_EQ(link.sends.size(), c.sends);
    EXPECT_EQ(view.startEnabled, c.buttonChanges);
    EXPECT_FALSE(link.connected);
}

// In ChainError the length says 3 bytes but only 2 follow; in InvalidCharacter the carriage return
// is the sixth character, counted from 1. Silence ends the run after one send, whereas a rejected
// block is sent 12 times. A thirteenth send would find the replies used up, be accepted, and turn
// the failure into success.
INSTANTIATE_TEST_SUITE_P(
    Failures, UpdateRunFailureTest,
    ::testing::Values(
        FailureCase{"MissingFile", std::nullopt, {}, test::MissingFileMessage(), false, 0, {}},
        FailureCase{
            "ChainError", "0003AABB", {}, "нарушение структуры файла", false, 0, {false, true}},
        FailureCase{"InvalidCharacter",
                    "0001A\r",
                    {},
                    "недопустимые символы в файле, позиция 6",
                    false,
                    0,
                    {false, true}},
        FailureCase{"SilentDevice",
                    "0001FF",
                    {std::nullopt},
                    "нет ответа от устройства",
                    true,
                    1,
                    {false, true}},
        FailureCase{"TwelveRejections",
                    "0001FF",
                    std::deque<std::optional<std::uint8_t>>(12, 0x05),
                    "ошибка CRC 5",
                    true,
                    12,
                    {false, true}}),
    [](const auto& row) { return std::string(row.param.name); });

// The view hears of every piece of the file read; what it throws then (a request to stop) ends
// the reading and the run through its one error line, nothing sent. A file that ends before its
// measured length ends the same way, with one short-read line.
struct ReadEndCase {
    const char* name;
    bool cut;  // the view cuts the file to 1 000 bytes; else it throws
};

std::ostream& operator<<(std::ostream& os, const ReadEndCase& c) {
    return os << c.name;
}

class UpdateRunReadEndTest : public UpdateRunTest,
                             public ::testing::WithParamInterface<ReadEndCase> {};

TEST_P(UpdateRunReadEndTest, EndsTheRunWithOneErrorLineWhileTheFileIsRead) {
    const ReadEndCase& c = GetParam();
#ifdef _WIN32
    if (c.cut) {
        GTEST_SKIP() << "a file held without sharing cannot be cut from outside";
    }
#endif
    // 1 MB of blocks of 0xFF: several pieces.
    std::string text;
    for (int k = 0; k < 8; ++k) {
        text += "FFFF" + std::string(2 * 0xFFFF, 'F');
    }
    const std::string path = File(text);
    view.onFileRead = [&] {
        if (c.cut) {
            std::filesystem::resize_file(path, 1000);
        } else {
            throw Exception("загрузка прервана");
        }
    };
    const TRunResult result = Run();
    EXPECT_EQ(result.status, TRunStatus::Failed);
    const std::string error = c.cut ? "ошибка чтения файла " + path +
                                          ": файл закончился после 131072 байт из " +
                                          std::to_string(text.size())
                                    : "загрузка прервана";
    Lines expected{"Открываем COM1"};
    if (c.cut) {
        expected.emplace_back(kShortReadLine);
    }
    expected.insert(expected.end(), {"Ошибка: " + error, "Закрываем COM1"});
    EXPECT_EQ(view.log, expected);
    EXPECT_EQ(result.error, error);
    EXPECT_EQ(view.fileReads, 1);
    EXPECT_TRUE(link.sends.empty());
    EXPECT_EQ(view.startEnabled, (std::vector<bool>{false, true}));
}

INSTANTIATE_TEST_SUITE_P(ReadEnds, UpdateRunReadEndTest,
                         ::testing::Values(ReadEndCase{"ViewThrows", false},
                                           ReadEndCase{"FileCutWhileRead", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(UpdateRunTest, SilentDeviceLeavesTheBarShownAtZero) {
    File("0001FF");
    link.replies = {std::nullopt};
    Run();
    EXPECT_TRUE(view.progressShown);
    EXPECT_EQ(view.progress, 0u);
}

TEST_F(UpdateRunTest, EmptyFileLoadsNothingAndSucceeds) {
    File("");
    EXPECT_TRUE(Run().Loaded());
    EXPECT_EQ(view.log, (Lines{"Открываем COM1", Opened(0), "Файл загружен.", "Закрываем COM1"}));
    // No blocks means nothing to send, yet the port is still opened and closed.
    EXPECT_TRUE(link.sends.empty());
}

TEST_F(UpdateRunTest, ShortReadLineComesBeforeTheFileOpenedLine) {
    // Five characters: a complete empty block and half a byte left over. The odd digit is logged
    // but does not fail the run.
    File("0000A");
    EXPECT_TRUE(Run().Loaded());
    EXPECT_EQ(view.log, (Lines{"Открываем COM1", "ошибка чтения файла", Opened(5), "Файл загружен.",
                               "Закрываем COM1"}));
}

TEST_F(UpdateRunTest, PortThatCannotBeOpenedLeavesTheRunWithoutALogLine) {
    File("0000");
    link.openError = "Не удалось открыть порт COM1";
    EXPECT_THROW(Run(), EComPortExt);
    // Even the opening line is absent, so it is logged only once Open has succeeded.
    EXPECT_TRUE(view.log.empty());
    EXPECT_TRUE(view.startEnabled.empty());
    EXPECT_FALSE(link.connected);
}

TEST_F(UpdateRunTest, FailedDtrLeavesTheLinkOpenAndTheNextRunGoesOn) {
    File("0000");
    link.dtrError = "Не удалось установить линию DTR порта COM1";
    EXPECT_THROW(Run(), EComPortExt);
    EXPECT_EQ(view.log, Lines{"Открываем COM1"});
    // The exception skips the closing step, so the next run starts with a link that is already
    // open.
    EXPECT_TRUE(link.connected);

    link.dtrError.reset();
    EXPECT_TRUE(Run().Loaded());
    // The first line is left from the failed run; the other four belong to the second.
    EXPECT_EQ(view.log, (Lines{"Открываем COM1", "Открываем COM1", Opened(4), "Файл загружен.",
                               "Закрываем COM1"}));
}

// With a window's pump, the steps that may take long — the port's open, its DTR and RTS, the
// file's open and its reading — go on a worker thread while the window takes its events, the
// port holding still meanwhile; the log and its order are as without one.
TEST_F(UpdateRunTest, SlowStepsGoOnAWorkerWhileTheWindowTakesItsEvents) {
    File("0003AABBCC0000");
    test::TTestPump pump;
    view.pump = &pump;
    const std::thread::id window = std::this_thread::get_id();
    std::thread::id openedOn;
    std::thread::id readOn;
    int turnsDuringOpen = 0;
    link.onOpen = [&] {
        openedOn = std::this_thread::get_id();
        for (int k = 0; k < 2000 && pump.turns == 0; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        turnsDuringOpen = pump.turns;
    };
    view.onFileRead = [&] { readOn = std::this_thread::get_id(); };

    const TRunResult result = Run();
    EXPECT_TRUE(result.Loaded()) << result.error;
    EXPECT_EQ(view.log,
              (Lines{"Открываем COM1", "Открыт файл " + view.fileName + " , прочитано 14 байт",
                     "Файл загружен.", "Закрываем COM1"}));
    EXPECT_NE(openedOn, window);
    EXPECT_NE(readOn, window);
    EXPECT_GT(turnsDuringOpen, 0);
    // Around the open, the lines and the file's open: held, then let go.
    EXPECT_EQ(view.heldStill, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(view.startEnabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(link.calls,
              (Lines{"sync", "open", "dtr-rts", "purge", "send", "purge", "send", "close"}));
}

// What the steps on the worker throw is the run's as before: a failed open leaves the run, a
// short read's line comes before the error line.
TEST_F(UpdateRunTest, WhatTheWorkerThrowsEndsTheRunAsBefore) {
    test::TTestPump pump;
    view.pump = &pump;
    link.openError = "Не удалось открыть порт COM1";
    File("0003AABBCC0000");
    EXPECT_THROW(Run(), EComPortExt);
    EXPECT_TRUE(view.log.empty());
    EXPECT_EQ(view.heldStill, (std::vector<bool>{true, false}));

    link.openError.reset();
    view.log.clear();
    File("0005AABBCC0");  // odd length: one short read, then a block past the end
    const TRunResult result = Run();
    EXPECT_FALSE(result.Loaded());
    ASSERT_EQ(view.log.size(), 4u);
    EXPECT_EQ(view.log[1], "ошибка чтения файла");
    EXPECT_EQ(view.log[2], "Ошибка: нарушение структуры файла");
}

}  // namespace
}  // namespace lumara
