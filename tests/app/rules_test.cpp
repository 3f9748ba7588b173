// The window's rules that both windows call: the file field's name rule and the file dialog's
// place, the application title and the error box's text, the port list, the progress scale and
// the start button's handler. Tables of cases; they run on every build.

#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "AppTitle.h"
#include "FakeLink.h"
#include "FileNameRule.h"
#include "Files.h"
#include "PortChoice.h"
#include "ProgressScale.h"
#include "RecordingView.h"
#include "StartButton.h"
#include "WindowSystem.h"

namespace lumara::app {
namespace {

using Names = std::vector<std::string>;

// ---- the file field's name ---------------------------------------------------------------------

struct FileNameCase {
    // Also becomes the test's name through the generator lambda at the end of the table, so it has
    // to be unique and made of letters, digits or underscores, as gtest demands.
    const char* name;
    std::string text;
    // Stands in for the disk: a name exists when it is in this set, character for character, so
    // the cases need no real files.
    std::set<std::string> existing;
    std::string expected;
};

// gtest prints a parameter with this operator when a case fails; without it the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const FileNameCase& c) {
    return os << c.name;
}

class FileNameFromTextTest : public ::testing::TestWithParam<FileNameCase> {};

// The whole text is tried as a name first, before blanks or quotes mean anything. That is why "
// fw.hex " keeps its blanks when it is in the set and loses them when it is not. With no match the
// first word is taken: in ab"c d"e f the quotes go, the blank between them stays and the next
// blank ends the word, giving abc de.
TEST_P(FileNameFromTextTest, GivesTheWholeExistingTextOrTheFirstWord) {
    const FileNameCase& c = GetParam();
    const auto exists = [&c](const std::string& name) { return c.existing.contains(name); };
    EXPECT_EQ(FileNameFromText(c.text, exists), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, FileNameFromTextTest,
    ::testing::Values(
        FileNameCase{"Empty", "", {}, ""}, FileNameCase{"OnlyBlanks", "   ", {}, ""},
        FileNameCase{"OneWord", "fw.hex", {}, "fw.hex"},
        FileNameCase{"ExistingPathWithBlanksStaysWhole",
                     "/home/op/My files/fw.hex",
                     {"/home/op/My files/fw.hex"},
                     "/home/op/My files/fw.hex"},
        FileNameCase{"MissingPathWithBlanksGivesItsFirstWord",
                     "/home/op/My files/fw.hex",
                     {},
                     "/home/op/My"},
        FileNameCase{"ExistingTextIsTakenUnchanged", " fw.hex ", {" fw.hex "}, " fw.hex "},
        FileNameCase{"LeadingAndTrailingBlanksDropped", "   fw.hex  ", {}, "fw.hex"},
        FileNameCase{
            "QuotedPathLosesItsQuotes", "\"C:\\My files\\fw.hex\"", {}, "C:\\My files\\fw.hex"},
        FileNameCase{"TextAfterAQuotedWordIsIgnored", "\"a b.hex\" c d.hex", {}, "a b.hex"},
        FileNameCase{"QuotedStretchInsideAWord", "ab\"c d\"e f", {}, "abc de"},
        FileNameCase{"UnclosedQuoteRunsToTheEnd", "\"a b", {}, "a b"},
        FileNameCase{"EmptyQuotes", "\"\" fw.hex", {}, ""},
        FileNameCase{"TabSeparates", "fw.hex\told.hex", {}, "fw.hex"},
        FileNameCase{"LineFeedSeparates", "fw.hex\nold.hex", {}, "fw.hex"},
        FileNameCase{"ControlCharacterSeparates", "fw\x01.hex", {}, "fw"},
        FileNameCase{"CyrillicFirstWord", "прошивка.hex новая", {}, "прошивка.hex"},
        FileNameCase{"CyrillicExistingPathStaysWhole",
                     "Мои файлы/прошивка.hex",
                     {"Мои файлы/прошивка.hex"},
                     "Мои файлы/прошивка.hex"},
        FileNameCase{"ExistingQuotedTextStaysQuoted", "\"fw.hex\"", {"\"fw.hex\""}, "\"fw.hex\""},
        FileNameCase{
            "AnExistingFirstWordDoesNotMakeTheWholeText", "fw.hex rest", {"fw.hex"}, "fw.hex"}),
    [](const auto& row) { return std::string(row.param.name); });

// The opposite direction to FileNameFromText: a path with a blank needs quotes in the field, or it
// could be cut at the blank when read back. Quotes inside the path are not escaped, and a quote at
// the end alone does not count as quoted already: /tmp/a "b" still gets an outer pair.
TEST(QuotedFileNameTest, QuotesAPathWithABlankUnlessItIsQuotedAlready) {
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/fw.hex", "/tmp/fw.hex"},
        {"/tmp/my files/fw.hex", "\"/tmp/my files/fw.hex\""},
        {"C:\\fw new.hex", "\"C:\\fw new.hex\""},
        {"\"/tmp/my files/fw.hex\"", "\"/tmp/my files/fw.hex\""},
        {"/tmp/a \"b\"", "\"/tmp/a \"b\"\""},
        {"/tmp/Мои файлы/прошивка.hex", "\"/tmp/Мои файлы/прошивка.hex\""},
        {"", ""},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(QuotedFileName(path), expected) << path;
    }
}

TEST(ValidFileNameTest, RefusesEmptyNamesAndTheSixCharacters) {
    // Separators, a drive's colon and letters outside ASCII are accepted, so a full path passes,
    // and so does one that ends in a separator.
    for (const char* good : {"fw.hex", "C:\\firmware\\", "/tmp/прошивка.hex"}) {
        EXPECT_TRUE(IsValidFileName(good)) << good;
    }
    EXPECT_FALSE(IsValidFileName(""));
    // The string_view leaves out the literal's closing null; looping over the bare literal would
    // test that null as a seventh character.
    for (const char bad : std::string_view("<>\"[]|")) {
        EXPECT_FALSE(IsValidFileName(std::string("fw") + bad + ".hex")) << bad;
    }
}

// ---- where the file dialog starts --------------------------------------------------------------

struct DialogPlaceCase {
    const char* name;
    // Each character in this string is a separator by itself: "\\/" splits at both slashes, while
    // "/" leaves a backslash as part of the file name.
    std::string separators;
    std::string previous;  // chosen in an earlier use ("" for none)
    std::string field;     // the file name the field gives before this use
    std::string directory;
    std::string fileName;
};

std::ostream& operator<<(std::ostream& os, const DialogPlaceCase& c) {
    return os << c.name;
}

class DialogPlaceTest : public ::testing::TestWithParam<DialogPlaceCase> {};

TEST_P(DialogPlaceTest, StartsInTheFieldsFolderOrWhereThePreviousUseEnded) {
    const DialogPlaceCase& c = GetParam();
    // Existing folders: /srv/fw/ and /srv/sub dir/ (C:\fw\ with the Windows separators).
    const auto folderExists = [](const std::string& folder) {
        // The comparison is exact, so a folder counts as existing only if it is passed with its
        // closing separator.
        return folder == "/srv/fw/" || folder == "/srv/sub dir/" || folder == "C:\\fw\\" ||
               folder == "C:/fw/";
    };
    TFileDialogPlace place(c.separators);
    // Replays an earlier use in the order of a real one: the field is read first, then the user's
    // choice is recorded. The same object is used again below because the remembered folder and
    // name live in it.
    if (!c.previous.empty()) {
        place.TakeFromField("", folderExists);
        place.Chosen(c.previous);
    }
    // Folder and name are judged separately. After /srv/sub dir/old.hex was chosen, the field
    // /srv/none/fw.hex changes the name to fw.hex but leaves the folder at /srv/sub dir, since
    // /srv/none/ does not exist. An invalid name such as fw|1.hex changes neither.
    place.TakeFromField(c.field, folderExists);
    EXPECT_EQ(place.Directory(), c.directory);
    EXPECT_EQ(place.FileName(), c.fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, DialogPlaceTest,
    ::testing::Values(
        DialogPlaceCase{"FirstUseEmptyField", "/", "", "", "", ""},
        DialogPlaceCase{"FolderExists", "/", "", "/srv/fw/fw.hex", "/srv/fw/", "fw.hex"},
        DialogPlaceCase{"FolderWithABlank", "/", "", "/srv/sub dir/fw.hex", "/srv/sub dir/",
                        "fw.hex"},
        DialogPlaceCase{"EndsInASeparatorFolderAndNoName", "/", "", "/srv/sub dir/",
                        "/srv/sub dir/", ""},
        DialogPlaceCase{"MissingFolderKeepsThePreviousFolderTakesTheName", "/",
                        "/srv/sub dir/old.hex", "/srv/none/fw.hex", "/srv/sub dir", "fw.hex"},
        DialogPlaceCase{"InvalidNameKeepsThePreviousFolderAndName", "/", "/srv/sub dir/old.hex",
                        "fw|1.hex", "/srv/sub dir", "old.hex"},
        DialogPlaceCase{"EmptyFieldKeepsThePreviousFolderAndName", "/", "/srv/sub dir/old.hex", "",
                        "/srv/sub dir", "old.hex"},
        DialogPlaceCase{"NameWithoutAFolderKeepsThePreviousFolder", "/", "/srv/fw/old.hex",
                        "new.hex", "/srv/fw", "new.hex"},
        DialogPlaceCase{"WindowsBackslash", "\\/", "", "C:\\fw\\fw.hex", "C:\\fw\\", "fw.hex"},
        DialogPlaceCase{"WindowsSlash", "\\/", "", "C:/fw/fw.hex", "C:/fw/", "fw.hex"},
        DialogPlaceCase{"ChosenInADriveRoot", "\\/", "C:\\fw.hex", "", "C:\\", "fw.hex"},
        DialogPlaceCase{"ChosenInTheRoot", "/", "/fw.hex", "", "/", "fw.hex"},
        DialogPlaceCase{"BackslashIsANameCharacterOnPosix", "/", "", "/srv/fw/a\\b.hex", "/srv/fw/",
                        "a\\b.hex"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the application title and the error box ---------------------------------------------------

TEST(ApplicationTitleTest, NameUpToTheFirstFullStopFirstLetterAsItStandsTheRestLowered) {
    // Both kinds of slash end the folder part, whatever the platform. The cut is at the first full
    // stop, not the last, so lumara.update.bin gives lumara and .update gives an empty title.
    // Lowering has to work on whole UTF-8 characters: ПРОШИВКА becomes Прошивка, which a byte-wise
    // ASCII conversion would leave as it was.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/lumara-update", "lumara-update"},
        {"C:\\Program Files\\LUMARA\\LUMARA-UPDATE.EXE", "Lumara-update"},
        {"C:/LUMARA/Lumara-Update.exe", "Lumara-update"},
        {"/opt/lumara.update.bin", "lumara"},
        {"/opt/ПРОШИВКА.exe", "Прошивка"},
        {"C:\\ЁЛКА\\ЁЛКА.EXE", "Ёлка"},
        {"/opt/ÉTÉ", "Été"},
        {"/usr/bin/u", "u"},
        {"lumara-update", "lumara-update"},
        {"/usr/bin/.update", ""},
    };
    for (const auto& [path, title] : cases) {
        EXPECT_EQ(ApplicationTitle(path), title) << path;
    }
}

TEST(ErrorBoxTest, CaptionIsTheTitleAndTheTextTakesTheFullStopRule) {
    // A full stop is added after a letter, a digit or a slash. Text ending in other punctuation, a
    // bracket, a dash or a blank is left alone, and an empty message stays empty instead of
    // turning into a lone full stop.
    const std::pair<std::string, std::string> cases[] = {
        {"Порт занят", "Порт занят."},
        {"Port busy", "Port busy."},
        {"Code: 13", "Code: 13."},
        {"нет /dev/", "нет /dev/."},
        {"Code: 2.", "Code: 2."},
        {"Нет порта!", "Нет порта!"},
        {"порт,", "порт,"},
        {"порт (COM1)", "порт (COM1)"},
        {"порт ", "порт "},
        {"порт -", "порт -"},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        const TErrorBoxText box = ErrorBoxFor("C:\\LUMARA\\LUMARA-UPDATE.EXE", message);
        EXPECT_EQ(box.caption, "Lumara-update");
        EXPECT_EQ(box.text, shown) << message;
    }
}

// ---- the port selector -------------------------------------------------------------------------

struct PortChoiceCase {
    const char* name;
    Names ports;
    // The port the link is set to, which need not be among the listed ones.
    std::string linkPort;
    Names listed;
    // An index into the sorted list, not into the ports as given; -1 when nothing is selected.
    int selected;
};

std::ostream& operator<<(std::ostream& os, const PortChoiceCase& c) {
    return os << c.name;
}

class PortChoiceTest : public ::testing::TestWithParam<PortChoiceCase> {};

TEST_P(PortChoiceTest, SortedWithoutRegardToCaseTheLinksPortSelected) {
    const PortChoiceCase& c = GetParam();
    // Names are compared character by character, not by number: COM12 comes before COM3 because 1
    // is less than 3. For COM2, com10, COM1 the sorted list is COM1, com10, COM2, so the link's
    // COM1 moves from index 2 to index 0. Case is ignored for the order but counts for the
    // selection, so com1 is not selected for COM1.
    const TPortChoice choice = ChoosePorts(c.ports, c.linkPort);
    EXPECT_EQ(choice.names, c.listed);
    EXPECT_EQ(choice.selected, c.selected);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, PortChoiceTest,
    ::testing::Values(
        PortChoiceCase{"NoCom1NothingSelectedCom12AboveCom3",
                       {"COM3", "COM12"},
                       "COM1",
                       {"COM12", "COM3"},
                       -1},
        PortChoiceCase{"Com1ListedAndSelected",
                       {"COM2", "com10", "COM1"},
                       "COM1",
                       {"COM1", "com10", "COM2"},
                       0},
        PortChoiceCase{"DevicePaths",
                       {"/dev/ttyUSBSIM0", "/dev/ttySIM0", "/dev/ttyACMSIM0", "/dev/ttyV0"},
                       "/dev/ttySIM0",
                       {"/dev/ttyACMSIM0", "/dev/ttySIM0", "/dev/ttyUSBSIM0", "/dev/ttyV0"},
                       1},
        PortChoiceCase{"SelectionIsExactNotCaseBlind", {"com1"}, "COM1", {"com1"}, -1},
        PortChoiceCase{"NoPorts", {}, "COM1", {}, -1}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the progress bar's scale ------------------------------------------------------------------

TEST(ProgressScaleTest, FitsEveryImageSizeIntoTheControlsRange) {
    // The pairs sit on both sides of the int limit, where scaling begins. The one 4096 short of
    // 2^40 checks that a nearly finished run is not rounded up to full: with a top of 2^30 one
    // step stands for about 1024 bytes, so four steps are still missing. The last pair would
    // overflow 64 bits if position and top were simply multiplied.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {14, 0},
        {14, 5},
        {14, 14},
        {INT_MAX, INT_MAX},
        {std::uint64_t{INT_MAX} + 1, std::uint64_t{INT_MAX} + 1},
        {std::uint64_t{3} << 33, std::uint64_t{1} << 33},
        {(std::uint64_t{1} << 40) + 7, (std::uint64_t{1} << 40) + 7},
        {(std::uint64_t{1} << 40) + 7, (std::uint64_t{1} << 40) - 4096},
        {~std::uint64_t{0}, ~std::uint64_t{0} / 2},
    };
    for (const auto& [maximum, position] : cases) {
        TProgressScale scale;
        // The maximum has to be set before any position is asked for, because it fixes the scale
        // that Position then applies.
        const int top = scale.SetMaximum(maximum);
        const int shown = scale.Position(position);
        // Sizes that fit an int pass through unscaled, so 5 of 14 is shown as exactly 5 of 14.
        if (maximum <= std::uint64_t{INT_MAX}) {
            EXPECT_EQ(std::uint64_t(top), maximum);
            EXPECT_EQ(std::uint64_t(shown), position);
        } else {
            // Scaled into the int range, keeping at least 30 bits of resolution.
            EXPECT_GE(top, 1 << 30) << maximum;
            const double fraction = double(shown) / top;
            // With a top of at least 2^30 this tolerance is two steps or more, which leaves room
            // for rounding in both the top and the position.
            EXPECT_NEAR(fraction, double(position) / double(maximum), 1.0 / (1 << 29)) << maximum;
            // The bar is full exactly when the image is done: rounding may neither fill it early
            // nor leave it short at the end.
            EXPECT_EQ(shown == top, position == maximum) << maximum;
        }
    }
}

TEST(ProgressScaleTest, EmptyImageGivesAnEmptyBarNotABusyOne) {
    TProgressScale scale;
    // A maximum of 0 is raised to 1, so the control has a real range of 0 to 1 and position 0 in
    // it is simply empty.
    EXPECT_EQ(scale.SetMaximum(0), 1);
    EXPECT_EQ(scale.Position(0), 0);
}

// ---- enabling and disabling the start button ----------------------------------------------------

struct StartEnablingCase {
    bool enabled;
    // Where the focus is before the button's state changes.
    TFocus focus;
    TStartEnabling shown;
};

std::ostream& operator<<(std::ostream& os, const StartEnablingCase& c) {
    // Indexed by the numeric value of TFocus, so the labels must keep the enumerators' order; a
    // new enumerator without a label here would read past the array.
    static const char* const kFocus[] = {"StartButton", "PortSelector", "FileField", "Elsewhere"};
    return os << (c.enabled ? "enabled" : "disabled") << " with the focus on "
              << kFocus[static_cast<int>(c.focus)];
}

class StartEnablingTest : public ::testing::TestWithParam<StartEnablingCase> {};

// The first three flags simply repeat the enabled state. The fourth, the move of the focus, is set
// when disabling finds the focus on one of the three controls, because a disabled control takes no
// keyboard input. Focus that is elsewhere is left where it is.
TEST_P(StartEnablingTest, SelectorAndFileFieldFollowTheButtonDisablingTakesTheFocusToTheWindow) {
    const StartEnablingCase& c = GetParam();
    EXPECT_EQ(StartEnabling(c.enabled, c.focus), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartEnablingTest,
    ::testing::Values(StartEnablingCase{false, TFocus::StartButton, {false, false, false, true}},
                      StartEnablingCase{false, TFocus::PortSelector, {false, false, false, true}},
                      StartEnablingCase{false, TFocus::FileField, {false, false, false, true}},
                      StartEnablingCase{false, TFocus::Elsewhere, {false, false, false, false}},
                      // Enabled again: the focus is not given back.
                      StartEnablingCase{true, TFocus::StartButton, {true, true, true, false}},
                      StartEnablingCase{true, TFocus::PortSelector, {true, true, true, false}},
                      StartEnablingCase{true, TFocus::FileField, {true, true, true, false}},
                      StartEnablingCase{true, TFocus::Elsewhere, {true, true, true, false}}));

// ---- the start button's handler ----------------------------------------------------------------

class StartButtonTest : public ::testing::Test {
protected:
    // The image holds two blocks, each a two-byte length and its payload: 0003 with AA BB CC, then
    // 0000 with nothing. The counts of two pumps and two sends in the tests below follow from it.
    StartButtonTest() { view.fileName = dir.Write("fw.hex", "0003AABBCC0000"); }

    // The result says whether the window is to close now that the run is over, not whether the run
    // succeeded. Errors that leave the run are collected in boxes in place of a message box.
    bool Click() {
        return button.Click(link, view,
                            [this](const std::string& message) { boxes.push_back(message); });
    }

    test::TTempDir dir;
    test::TFakeLink link;
    test::TRecordingView view;
    TStartButton button;
    Names boxes;
};

TEST_F(StartButtonTest, ARunFromTheButtonLogsAndShowsNoBox) {
    EXPECT_FALSE(Click());
    // Opening the port, the file, the result and closing the port; the tests below rely on the
    // result being the third line.
    EXPECT_EQ(view.log.size(), 4u);
    EXPECT_EQ(view.log[2], "Файл загружен.");
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(button.Running());
}

// A key the window was to trust but could not take: said in the box at the window's start, and
// every run refuses its file (nothing is sent) rather than checking nothing.
TEST_F(StartButtonTest, AKeyThatCouldNotBeTakenIsSaidAtStartAndEveryFileIsRefused) {
    trust::TTrustedKeys broken = trust::LoadTrustedKeys("", {dir.Write("maker.pub", "RWQ=\n")});
    const std::string problem = "файл ключа " + dir.File("maker.pub") +
                                " — не открытый ключ minisign: первая строка не начинается с "
                                "«untrusted comment: »";
    EXPECT_EQ(TrustProblemText(broken), problem + ".\nПока это так, файлы прошивки не загружаются");
    EXPECT_EQ(TrustProblemText(trust::TTrustedKeys{}), std::nullopt);

    button.Trust(broken);
    EXPECT_FALSE(Click());
    EXPECT_EQ(view.log, (Names{"Открываем COM1", "Ошибка: " + problem, "Закрываем COM1"}));
    EXPECT_TRUE(link.sends.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StartButtonTest, AnErrorLeavingTheRunGoesToTheBoxAndTheNextClickRunsAgain) {
    // Opening fails before anything has been logged, so the box is the one place where this error
    // is seen.
    link.openError = "Не удалось открыть порт COM1";
    EXPECT_FALSE(Click());
    EXPECT_EQ(boxes, Names{"Не удалось открыть порт COM1"});
    EXPECT_TRUE(view.log.empty());
    // The running state has to be cleared when a run ends in an error too, or later clicks would
    // be taken for clicks during a run and ignored.
    EXPECT_FALSE(button.Running());

    link.openError.reset();
    link.dtrError = "Не удалось установить линию DTR порта COM1";
    EXPECT_FALSE(Click());
    EXPECT_EQ(boxes.size(), 2u);
    // The port did open this time, so the opening line is there; the first, failed run added
    // nothing to the log.
    EXPECT_EQ(view.log, Names{"Открываем COM1"});

    link.dtrError.reset();
    EXPECT_FALSE(Click());
    // Still the two earlier messages: the third run succeeds and adds no box.
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(view.log.back(), "Закрываем COM1");
}

TEST_F(StartButtonTest, AClickFromTheMessagePumpStartsNoSecondRun) {
    int pumps = 0;
    // The hook runs inside the outer Click, as a message handled while the run pumps the queue
    // would, so the inner click really meets a run in progress.
    view.onPump = [&] {
        ++pumps;
        EXPECT_TRUE(button.Running());
        EXPECT_FALSE(Click());
    };
    EXPECT_FALSE(Click());
    EXPECT_EQ(pumps, 2);  // two blocks, one run
    // The inner clicks returned before touching the link; a second run would have opened the port
    // again.
    EXPECT_EQ(std::count(link.calls.begin(), link.calls.end(), "open"), 1);
}

TEST_F(StartButtonTest, ClosingDuringTheRunWaitsForItsEnd) {
    EXPECT_TRUE(button.CloseAsked());  // idle: close at once
    // Records how far the run had got at each request, to show that the requests came in the
    // middle of it.
    std::vector<std::size_t> logSizeWhenAsked;
    view.onPump = [&] {
        logSizeWhenAsked.push_back(view.log.size());
        // False puts the close off; the request is remembered and comes back as the result of the
        // outer Click.
        EXPECT_FALSE(button.CloseAsked());
    };
    EXPECT_TRUE(Click());  // the run went on to its end, then the window is to close
    // Asked at each of the two blocks' pumps, before the run had logged more than its opening
    // and file lines.
    EXPECT_EQ(logSizeWhenAsked, (std::vector<std::size_t>{2, 2}));
    EXPECT_EQ(view.log.back(), "Закрываем COM1");
    // Both blocks were still sent after the first request: closing does not cut the image short.
    EXPECT_EQ(link.sends.size(), 2u);
    // The request is spent: the next run ends without closing.
    view.onPump = nullptr;
    EXPECT_FALSE(Click());
}

TEST_F(StartButtonTest, TheSessionMayEndOnlyOutsideARun) {
    EXPECT_TRUE(button.SessionEndAsked());
    std::vector<bool> answers;
    // Unlike CloseAsked, a refused session end leaves no request behind, so the run's result stays
    // false.
    view.onPump = [&] { answers.push_back(button.SessionEndAsked()); };
    EXPECT_FALSE(Click());  // refusing the session's end does not close the window
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(view.log[2], "Файл загружен.");
    EXPECT_TRUE(button.SessionEndAsked());
}

// The error box of a run that could not start is shown once the run is over: the session may end
// meanwhile, while a close asked for still waits for the handler's end.
TEST_F(StartButtonTest, AnErrorBoxKeepsNoSessionFromEnding) {
    link.openError = "Не удалось открыть порт COM1";
    std::vector<bool> sessionMayEnd;
    std::vector<bool> mayClose;
    const bool close = button.Click(link, view, [&](const std::string&) {
        sessionMayEnd.push_back(button.SessionEndAsked());
        mayClose.push_back(button.CloseAsked());
    });
    EXPECT_EQ(sessionMayEnd, std::vector<bool>{true});
    EXPECT_EQ(mayClose, std::vector<bool>{false});
    EXPECT_TRUE(close);  // the close asked for in the box is done after it
}

TEST_F(StartButtonTest, ClosingDuringAFailingRunStillClosesAfterIt) {
    // A single missing reply, which makes the run fail for want of an answer.
    link.replies = {std::nullopt};
    view.fileName = dir.Write("fw.hex", "0003AABBCC0000");
    // Asks while a block is being written, so the request is already pending when the missing
    // reply ends the run.
    link.onWrite = [&] { EXPECT_FALSE(button.CloseAsked()); };
    EXPECT_TRUE(Click());
    // An error in the exchange with the device takes the result's place in the log, unlike a
    // failure to open the port, which goes to the box.
    EXPECT_EQ(view.log[2], "Ошибка: нет ответа от устройства");
}

}  // namespace
}  // namespace lumara::app
