// The window's rules for the bench around a run: the port list as it follows the machine's ports
// and describes their adapters, what is remembered between starts, a file dropped on the window
// and the taskbar button. Tables of cases; they run on every build.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Bench.h"
#include "Exception.h"
#include "FileDrop.h"
#include "MemorySettings.h"
#include "PortField.h"
#include "PortFollow.h"
#include "PortList.h"
#include "TaskbarProgress.h"

namespace lumara::app {
namespace {

using Names = std::vector<std::string>;

// A case's name as gtest takes it: letters and digits, the rest "_".
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    // A copy, as the table's own name stays readable for failure messages. gtest wants every name
    // in a suite to be distinct, so two cases that differ just in punctuation would clash once it
    // has become "_".
    std::string name = info.param.name;
    for (char& c : name) {
        // The cast matters: isalnum takes an unsigned char's value or EOF, and a byte of a
        // non-ASCII letter is negative where char is signed. "product names its maker" comes out
        // as "product_names_its_maker".
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// ---- the adapter's label -----------------------------------------------------------------------

struct LabelCase {
    // Used twice: by CaseName for the test's name and by operator<< for the failure message.
    const char* name;
    // Filled by position in the table: two USB ids, then maker, product and serial. The ids are in
    // no expected label; a device with ids alone would need a row of its own.
    TAdapterInfo adapter;
    std::string expected;
};

// gtest prints a parameter through this operator; without it a failing case would be shown as a
// dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const LabelCase& c) {
    return os << c.name;
}

class AdapterLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AdapterLabelTest, MakerProductAndSerialAsTheSystemKnowsThem) {
    EXPECT_EQ(AdapterLabel(GetParam().adapter), GetParam().expected);
}

// The rows leave out one part after another. A maker that the product's name already starts with
// is not said twice ("wch.cn CH340"), and a serial alone stands in its parentheses with no blank
// before it: "(A1)".
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterLabelTest,
    ::testing::Values(
        LabelCase{"ftdi",
                  {"0403", "6001", "FTDI", "FT232R USB UART", "A10K3Z7Q"},
                  "FTDI FT232R USB UART (A10K3Z7Q)"},
        LabelCase{"product names its maker",
                  {"1a86", "7523", "wch.cn", "wch.cn CH340", {}},
                  "wch.cn CH340"},
        LabelCase{"product only", {"1a86", "7523", {}, "USB-SERIAL CH340", {}}, "USB-SERIAL CH340"},
        LabelCase{"maker only", {"0403", "6001", "FTDI", {}, {}}, "FTDI"},
        LabelCase{"serial only", {"0403", "6001", {}, {}, "A1"}, "(A1)"},
        LabelCase{"nothing known", {}, ""}),
    CaseName<LabelCase>);

// ---- the port list following the ports --------------------------------------------------------

// One reading of the system's list after another, with the link's port at each.
struct Reading {
    // In the order the system gives them, which need not be sorted and may name a port twice.
    Names ports;
    std::string linkPort;
    Names fieldTexts;  // every entry's field text, in order
    // An index into fieldTexts, or -1 when the link's port has no entry.
    int selected;
};

struct FollowCase {
    const char* name;
    // The order counts, as each reading builds on those before it. With just /dev/ttyUSB1 listed
    // and the link on /dev/ttyUSB0, the gone mark is expected if /dev/ttyUSB0 was listed earlier,
    // but a single entry and -1 if it never was.
    std::vector<Reading> readings;
};

std::ostream& operator<<(std::ostream& os, const FollowCase& c) {
    return os << c.name;
}

class PortListTest : public ::testing::TestWithParam<FollowCase> {};

TEST_P(PortListTest, FollowsThePortsAndKeepsTheChosenOneMarkedWhenItGoes) {
    // One list for the whole case: made anew for each reading, it could not know that the chosen
    // port had been there before.
    TPortList list;
    int step = 0;
    for (const Reading& reading : GetParam().readings) {
        SCOPED_TRACE("reading " + std::to_string(step++));
        list.Update(reading.ports, reading.linkPort);
        Names shown;
        for (const TPortEntry& entry : list.Entries()) {
            shown.push_back(entry.FieldText());
        }
        // Comparing the whole vector checks the order, the number of entries and the gone mark at
        // once. A mismatch does not end the test, so the later readings are still reported, each
        // under its own trace number.
        EXPECT_EQ(shown, reading.fieldTexts);
        EXPECT_EQ(list.Selected(), reading.selected);
    }
}

// The text expected for a chosen port that went. It keeps the place its name sorts to, so it
// stands at 0, before /dev/ttyUSB1.
const std::string kGone = "/dev/ttyUSB0 — отключён";

// The last row pins the sorting: COM2, COM10, com1, COM2 give com1, COM10, COM2. Case is ignored,
// digits compare as characters ("1" before "2", so COM10 comes before COM2), and the second COM2
// is dropped, which leaves the link's COM2 at index 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortListTest,
    ::testing::Values(
        FollowCase{"first start without the default port: nothing selected",
                   {{{"/dev/ttyUSB1", "/dev/ttyACM0"},
                     "/dev/ttyS0",
                     {"/dev/ttyACM0", "/dev/ttyUSB1"},
                     -1}}},
        FollowCase{
            "a port comes and goes, the selection stays",
            {{{"/dev/ttyS0"}, "/dev/ttyS0", {"/dev/ttyS0"}, 0},
             {{"/dev/ttyS0", "/dev/ttyACM0"}, "/dev/ttyS0", {"/dev/ttyACM0", "/dev/ttyS0"}, 1},
             {{"/dev/ttyS0"}, "/dev/ttyS0", {"/dev/ttyS0"}, 0}}},
        FollowCase{"the chosen port goes: marked, not replaced; comes back: chosen again",
                   {{{"/dev/ttyUSB0", "/dev/ttyUSB1"},
                     "/dev/ttyUSB0",
                     {"/dev/ttyUSB0", "/dev/ttyUSB1"},
                     0},
                    {{"/dev/ttyUSB1"}, "/dev/ttyUSB0", {kGone, "/dev/ttyUSB1"}, 0},
                    {{"/dev/ttyUSB1", "/dev/ttyUSB0"},
                     "/dev/ttyUSB0",
                     {"/dev/ttyUSB0", "/dev/ttyUSB1"},
                     0}}},
        FollowCase{"the chosen port gone, another picked: the gone one is forgotten",
                   {{{"/dev/ttyUSB0", "/dev/ttyUSB1"},
                     "/dev/ttyUSB0",
                     {"/dev/ttyUSB0", "/dev/ttyUSB1"},
                     0},
                    {{"/dev/ttyUSB1"}, "/dev/ttyUSB0", {kGone, "/dev/ttyUSB1"}, 0},
                    {{"/dev/ttyUSB1"}, "/dev/ttyUSB1", {"/dev/ttyUSB1"}, 0},
                    {{"/dev/ttyUSB1", "/dev/ttyUSB0"},
                     "/dev/ttyUSB1",
                     {"/dev/ttyUSB0", "/dev/ttyUSB1"},
                     1}}},
        FollowCase{"every port gone",
                   {{{"COM3"}, "COM3", {"COM3"}, 0}, {{}, "COM3", {"COM3 — отключён"}, 0}}},
        FollowCase{"a device server's port typed: shown last and chosen; the gone one forgotten",
                   {{{"/dev/ttyUSB1"}, "/dev/ttyUSB0", {"/dev/ttyUSB1"}, -1},
                    {{"/dev/ttyUSB1"},
                     "rfc2217://bench:2217",
                     {"/dev/ttyUSB1", "rfc2217://bench:2217"},
                     1},
                    {{"/dev/ttyUSB1", "/dev/ttyACM0"},
                     "rfc2217://bench:2217",
                     {"/dev/ttyACM0", "/dev/ttyUSB1", "rfc2217://bench:2217"},
                     2},
                    {{"/dev/ttyUSB1"}, "/dev/ttyUSB1", {"/dev/ttyUSB1"}, 0}}},
        FollowCase{"sorted as the selector sorts, each port once",
                   {{{"COM2", "COM10", "com1", "COM2"}, "COM2", {"com1", "COM10", "COM2"}, 2}}}),
    CaseName<FollowCase>);

TEST(PortEntriesTest, TheDropDownDescribesEachPortOnceAndTheFieldShowsItsName) {
    // How often each port's adapter was asked for; looking an adapter up may be slow, so the
    // number of calls is part of what is tested.
    std::map<std::string, int> asked;
    TPortList list([&asked](const std::string& port) {
        ++asked[port];
        // COM7 alone has an adapter to describe. COM1 gets an empty one, so its drop-down text has
        // to be the bare name, with no dash after it.
        return port == "COM7" ? TAdapterInfo{"1a86", "7523", {}, "USB-SERIAL CH340", {}}
                              : TAdapterInfo{};
    });
    // Update's result says whether the list changed. The next call gives the same two ports in the
    // other order and must return false, as the order of the system's list is no change.
    EXPECT_TRUE(list.Update({"COM1", "COM7"}, "COM7"));
    EXPECT_FALSE(list.Update({"COM7", "COM1"}, "COM7"));  // the same again: nothing changed
    // Fatal, unlike the checks around it: the lines below index the entries, and a shorter list
    // would be read past its end.
    ASSERT_EQ(list.Entries().size(), 2u);
    EXPECT_EQ(list.Entries()[0].ListText(), "COM1");
    EXPECT_EQ(list.Entries()[1].ListText(), "COM7 — USB-SERIAL CH340");
    EXPECT_EQ(list.Entries()[1].FieldText(), "COM7");
    EXPECT_EQ(list.Selected(), 1);
    // Asked once per port while it stays; a port that went and came again is asked anew.
    EXPECT_EQ(asked, (std::map<std::string, int>{{"COM1", 1}, {"COM7", 1}}));
    // COM7 has left the system's list while the link still names it, so its entry stays at index
    // 1, with the gone mark in place of the adapter's text.
    EXPECT_TRUE(list.Update({"COM1"}, "COM7"));
    EXPECT_EQ(list.Entries()[1].ListText(), "COM7 — отключён");
    EXPECT_FALSE(list.Entries()[1].present);
    list.Update({"COM1", "COM7"}, "COM7");
    // The count goes from 1 to 2, since another adapter may have come back under the same name. A
    // description kept from before would leave it at 1.
    EXPECT_EQ(asked["COM7"], 2);
    EXPECT_EQ(list.Entries()[1].ListText(), "COM7 — USB-SERIAL CH340");
}

// ---- when the port list is read again ---------------------------------------------------------

// A watch that answers each TakeEvents as its script says (then: nothing came), and wakes an
// event loop as it is told.
class TScriptedWatch final : public TPortWatch {
public:
    TScriptedWatch(std::vector<bool> answers, TPortWatchWakeups wakeups)
        : m_answers(std::move(answers)), m_wakeups(wakeups) {}
    // Fixed answers for what the script does not drive; Wait returns at once, so nothing here can
    // hold a test up.
    bool Present(const std::string&) override { return true; }
    void Wait(std::chrono::milliseconds) override {}
    void Wake() override {}
    TPortWatchWakeups Wakeups() const override { return m_wakeups; }
    // The index is compared first, so past the end the answer is false and m_next stays put. With
    // {false, true} the calls give false, true, then false for good.
    bool TakeEvents() override { return m_next < m_answers.size() && m_answers[m_next++]; }

private:
    std::vector<bool> m_answers;
    std::size_t m_next = 0;
    TPortWatchWakeups m_wakeups;
};

// None passes an empty function, Refused a function that throws, and Scripted one that makes a
// TScriptedWatch.
enum class TWatchGiven { None, Refused, Scripted };

struct FollowStepsCase {
    const char* name;
    TWatchGiven watch;
    std::vector<bool> answers;    // the scripted watch's TakeEvents
    // A descriptor and an interval: {7, {}} is a watch the loop waits on through descriptor 7,
    // {-1, 500 ms} one it has to ask on a timer. The test just compares the numbers; nothing is
    // opened under them.
    TPortWatchWakeups wakeups;    // the scripted watch's
    // 1 where a watch was made, 0 where there is none or it was refused.
    int readsAtStart;             // the list's readings as the follow is made
    std::string steps;            // "w": the loop woken for the watch, "d": a device notification
    // Running totals that include readsAtStart, one number for each letter of steps.
    std::vector<int> readsAfter;  // the list's readings after each step
    TPortWatchWakeups expectedWakeups;
};

std::ostream& operator<<(std::ostream& os, const FollowStepsCase& c) {
    return os << c.name;
}

class PortFollowTest : public ::testing::TestWithParam<FollowStepsCase> {};

TEST_P(PortFollowTest, ReadsTheListAgainWhenThePortsMayHaveChanged) {
    const FollowStepsCase& c = GetParam();
    // Left empty for TWatchGiven::None: an empty function is how the follow is told that there is
    // no watch.
    std::function<std::unique_ptr<TPortWatch>()> watch;
    if (c.watch == TWatchGiven::Refused) {
        // The return type has to be written out: a lambda that only throws is deduced to return
        // void and would not convert to this std::function.
        watch = []() -> std::unique_ptr<TPortWatch> {
            throw Exception("Не удалось следить за портами: Too many open files");
        };
    } else if (c.watch == TWatchGiven::Scripted) {
        // The case is held by reference, which is sound because gtest keeps the parameter for as
        // long as the test runs.
        watch = [&c] { return std::make_unique<TScriptedWatch>(c.answers, c.wakeups); };
    }
    // Declared before the follow, which may call the lambda from its constructor and goes on using
    // the counter through a reference.
    int reads = 0;
    // A refused watch must not throw out of this constructor: the follow is then expected to work
    // as if it had been given none.
    TPortFollow follow(watch, [&reads] { ++reads; });
    EXPECT_EQ(follow.Following(), c.watch == TWatchGiven::Scripted);
    EXPECT_EQ(follow.Wakeups().descriptor, c.expectedWakeups.descriptor);
    EXPECT_EQ(follow.Wakeups().interval, c.expectedWakeups.interval);
    EXPECT_EQ(reads, c.readsAtStart);
    // Guards the table itself: readsAfter is indexed by the step, so a row with fewer numbers than
    // letters would be read past its end.
    ASSERT_EQ(c.steps.size(), c.readsAfter.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + " '" + c.steps[i] + "'");
        if (c.steps[i] == 'w') {
            follow.Woken();
        } else {
            // Any letter but "w" comes here, so a mistyped step counts as a device notification.
            follow.DeviceChanged();
        }
        EXPECT_EQ(reads, c.readsAfter[i]);
    }
}

using std::chrono::milliseconds;

// In the row "www" the answers are false, true, false: the total starts at 1, stays 1, rises to 2
// and stays 2. In "dwd" each notification adds one without asking the script for a yes, and the
// wake between them, answered false, adds nothing: 2, 2, 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortFollowTest,
    ::testing::Values(FollowStepsCase{"a port that came before the watch began, which it never "
                                      "tells of: read as the watch is made",
                                      TWatchGiven::Scripted,
                                      {false, false},
                                      {-1, milliseconds(500)},
                                      1,
                                      "ww",
                                      {1, 1},
                                      {-1, milliseconds(500)}},
                      FollowStepsCase{"a port came or went each time the watch woke the loop",
                                      TWatchGiven::Scripted,
                                      {true, true},
                                      {7, {}},
                                      1,
                                      "ww",
                                      {2, 3},
                                      {7, {}}},
                      FollowStepsCase{"woken with nothing come or gone: not read",
                                      TWatchGiven::Scripted,
                                      {false, true, false},
                                      {7, {}},
                                      1,
                                      "www",
                                      {1, 2, 2},
                                      {7, {}}},
                      FollowStepsCase{"a polling watch's interval for the loop's timer",
                                      TWatchGiven::Scripted,
                                      {false, true},
                                      {-1, milliseconds(500)},
                                      1,
                                      "ww",
                                      {1, 2},
                                      {-1, milliseconds(500)}},
                      FollowStepsCase{"a device notification reads at once, whatever the watch saw",
                                      TWatchGiven::Scripted,
                                      {false},
                                      {-1, milliseconds(500)},
                                      1,
                                      "dwd",
                                      {2, 2, 3},
                                      {-1, milliseconds(500)}},
                      FollowStepsCase{
                          "no watch: nothing wakes the loop, a notification still reads",
                          TWatchGiven::None,
                          {},
                          {},
                          0,
                          "wd",
                          {0, 1},
                          {}},
                      FollowStepsCase{"a watch the system refused: as none",
                                      TWatchGiven::Refused,
                                      {},
                                      {},
                                      0,
                                      "wdw",
                                      {0, 1, 1},
                                      {}}),
    CaseName<FollowStepsCase>);

// ---- the port field in its width ---------------------------------------------------------------

// Text widths: terminal columns; a proportional font (5 for an ASCII character, 7 for any other);
// and columns where a port's name and the gone mark drawn together take one more than apart.
std::size_t Columns(std::string_view text) {
    return DisplayWidth(text);
}
std::size_t Proportional(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size(); at += FirstCodePoints(text.substr(at), 1).size()) {
        // The first byte of a code point tells ASCII from the rest; without the cast a signed char
        // would be negative there and every character would count as 5. The mark " — отключён" is
        // two blanks and nine other characters: 10 + 63 = 73.
        width += static_cast<unsigned char>(text[at]) < 0x80 ? 5 : 7;
    }
    return width;
}
std::size_t TogetherWider(std::string_view text) {
    // Just the joined text is wider, as when a font draws the two differently together. Code that
    // measures name and mark apart and adds them up gets one column too few.
    const bool both = text.starts_with('/') && text.find("отключён") != std::string_view::npos;
    return DisplayWidth(text) + (both ? 1 : 0);
}

struct FieldCase {
    const char* name;
    std::string port;
    bool present;
    // In the units of `measure`, so columns in some rows and font units in others.
    std::size_t width;
    std::size_t (*measure)(std::string_view);
    std::string shown;

    // Found by gtest through the argument's type, and does here what operator<< does for the other
    // case types.
    friend void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }
};

class PortFieldTest : public ::testing::TestWithParam<FieldCase> {};

// The field shows what the operator has to read in its width: a gone port's mark whole, the name
// cut in its middle (both ends say which adapter it is), never the mark cut off at its end.
TEST_P(PortFieldTest, TheGoneMarkWholeALongNameShortenedInItsMiddle) {
    const FieldCase& c = GetParam();
    // The adapter's text is filled in although no expected text holds it: it belongs to the
    // drop-down, and the field shows just the name and the mark.
    const TPortEntry entry{c.port, "FTDI FT232R USB UART", c.present};
    const std::string shown = entry.FieldText(c.width, c.measure);
    EXPECT_EQ(shown, c.shown);
    // Checked beside the exact text so that the table is held to the rule too: a row that expected
    // a cut mark would fail here.
    if (!c.present) {
        EXPECT_TRUE(shown.ends_with(" — отключён")) << shown;
    }
    if (shown != "… — отключён") {  // the one too narrow for the mark: clipped by the toolkit
        EXPECT_LE(c.measure(shown), c.width) << shown;
    }
}

// 60 columns long, with what tells one adapter from another near its end, so that cutting the end
// off would lose it.
const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3-if00-port0";

// At 24 columns the long name keeps 12 characters, "…" and 11 more: the odd one goes to the front.
// When it is gone, the mark takes 11 columns and leaves 13: 6, "…" and 6. TogetherWider at 18 has
// to give up one character more than Columns does, "/de…G0" for "/de…VG0", because 7 + 11 + 1
// would be 19.
INSTANTIATE_TEST_SUITE_P(
    Widths, PortFieldTest,
    ::testing::Values(
        FieldCase{"Fits", "/dev/ttyUSB0", true, 12, Columns, "/dev/ttyUSB0"},
        FieldCase{"GoneFits", "/dev/ttyVG0", false, 22, Columns, "/dev/ttyVG0 — отключён"},
        // What the Qt field showed as "/dev/ttyVG0 — отклю".
        FieldCase{"GoneMarkWholeNameShortened", "/dev/ttyVG0", false, 18, Columns,
                  "/de…VG0 — отключён"},
        FieldCase{"OneShort", "/dev/ttyUSB0", true, 11, Columns, "/dev/…yUSB0"},
        FieldCase{"LongNameInItsMiddle", kById, true, 24, Columns, "/dev/serial/…-if00-port0"},
        FieldCase{"GoneLongName", kById, false, 24, Columns, "/dev/s…-port0 — отключён"},
        FieldCase{"TooNarrowForTheMark", "/dev/ttyVG0", false, 8, Columns, "… — отключён"},
        // 128 wide: the name's 55 and the mark's 73; the name keeps 6 characters and "…", 37.
        FieldCase{"ProportionalFont", "/dev/ttyVG0", false, 110, Proportional,
                  "/de…VG0 — отключён"},
        FieldCase{"ProportionalFontPresent", "/dev/ttyUSB0", true, 40, Proportional, "/de…SB0"},
        FieldCase{"DrawnTogetherWiderThanApart", "/dev/ttyVG0", false, 18, TogetherWider,
                  "/de…G0 — отключён"}),
    CaseName<FieldCase>);

// ---- the bench remembered ----------------------------------------------------------------------

TEST(BenchTest, ARunIsRememberedAndReadBack) {
    test::TMemorySettings store;
    // Nothing stored yet must read as an empty bench and not as an error: this is the first start.
    EXPECT_EQ(ReadBench(store), TBench{});
    // The file is kept as the field's text, quotes and blank included, so that it can be put back
    // as it was.
    RememberRun(store, "/dev/ttyUSB0", "\"/home/op/fw 2.hex\"");
    EXPECT_EQ(ReadBench(store), (TBench{"/dev/ttyUSB0", "\"/home/op/fw 2.hex\""}));
    // An empty file field is remembered as well: it replaces the earlier name, which would
    // otherwise come back at the next start.
    RememberRun(store, "/dev/ttyACM0", "");
    EXPECT_EQ(ReadBench(store), (TBench{"/dev/ttyACM0", ""}));
}

struct StartPortCase {
    const char* name;
    std::optional<std::string> remembered;
    Names listed;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const StartPortCase& c) {
    return os << c.name;
}

class StartPortTest : public ::testing::TestWithParam<StartPortCase> {};

TEST_P(StartPortTest, TheRememberedPortWhenListedElseTheDefault) {
    const StartPortCase& c = GetParam();
    // The bench's second part, the file, is left unset because it has no say in the port.
    EXPECT_EQ(StartPort({c.remembered, std::nullopt}, c.listed, "COM1"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartPortTest,
    ::testing::Values(
        StartPortCase{"first start", std::nullopt, {"COM1", "COM7"}, "COM1"},
        StartPortCase{"remembered and there", "COM7", {"COM1", "COM7"}, "COM7"},
        StartPortCase{"remembered, not there now", "COM7", {"COM1"}, "COM1"},
        StartPortCase{"remembered, no port at all", "COM7", {}, "COM1"},
        StartPortCase{
            "a device server's port", "tcp://[fd00::7]:4001", {"COM1"}, "tcp://[fd00::7]:4001"},
        StartPortCase{
            "a network port's name that names none", "rfc2217://bench", {"COM1"}, "COM1"}),
    CaseName<StartPortCase>);

// ---- the port field's typed text ---------------------------------------------------------------

struct TypedCase {
    const char* name;
    std::string text;
    // Unset with a null error means that the text was blank and the port stays; unset with an
    // error means that the text was refused.
    std::optional<std::string> port;
    const char* error;  // a part of the message; null when there is none
};

std::ostream& operator<<(std::ostream& os, const TypedCase& c) {
    return os << c.name;
}

class TypedPortTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedPortTest, TheTextNamesAPortOrSaysWhyNot) {
    const TypedCase& c = GetParam();
    // One port that is there and one that went, so that both texts the window can show for an
    // entry, with the adapter and with the gone mark, can be typed back.
    const std::vector<TPortEntry> entries{{"COM7", "USB-SERIAL CH340", true}, {"COM9", "", false}};
    const TTypedPort typed = TypedPort(c.text, entries);
    EXPECT_EQ(typed.port, c.port);
    if (c.error == nullptr) {
        EXPECT_EQ(typed.error, "");
    } else {
        // A part of the message is enough, so its other words may change. The null check above has
        // to come first, as find cannot take a null pointer.
        EXPECT_NE(typed.error.find(c.error), std::string::npos) << typed.error;
    }
}

// A text the list itself shows leads back to the bare name: "COM7 — USB-SERIAL CH340" gives COM7.
// COM12 matches no entry and is taken as typed, while 70000 is refused, since a TCP port ends at
// 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedPortTest,
    ::testing::Values(
        TypedCase{"empty: the port stays", "  ", std::nullopt, nullptr},
        TypedCase{"a device server's port, blanks dropped", " rfc2217://bench-box:2217 ",
                  "rfc2217://bench-box:2217", nullptr},
        TypedCase{"raw TCP to an IPv6 address", "tcp://[fd00::7]:4001", "tcp://[fd00::7]:4001",
                  nullptr},
        TypedCase{"a network port out of range", "tcp://bench:70000", std::nullopt,
                  "порт 70000 вне диапазона"},
        TypedCase{"the drop-down's text of a port", "COM7 — USB-SERIAL CH340", "COM7", nullptr},
        TypedCase{"the field's text of a port that went", "COM9 — отключён", "COM9", nullptr},
        TypedCase{"a port not listed, as typed", "COM12", "COM12", nullptr}),
    CaseName<TypedCase>);

// ---- a file dropped on the window --------------------------------------------------------------

struct DropCase {
    const char* name;
    bool running;
    Names paths;
    // Unset when the drop gives the field no text.
    std::optional<std::string> expected;
};

std::ostream& operator<<(std::ostream& os, const DropCase& c) {
    return os << c.name;
}

class FileDropTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(FileDropTest, OneFileOutsideARunFillsTheField) {
    const DropCase& c = GetParam();
    // Stands in for the disk. "/fw" is not in it, so the folder's row is turned down by the same
    // question that accepts a file.
    const std::set<std::string> files{"/fw/a.hex", "/fw/my fw.hex", "/fw/b.hex"};
    EXPECT_EQ(DroppedFileText(c.running, c.paths,
                              [&files](const std::string& name) { return files.contains(name); }),
              c.expected);
}

// A name with a blank comes back in quotes, the form BenchTest stores. The row during a run drops
// the same file as the first row, so the running flag alone makes the difference.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileDropTest,
    ::testing::Values(DropCase{"one file", false, {"/fw/a.hex"}, "/fw/a.hex"},
                      DropCase{
                          "a name with a blank", false, {"/fw/my fw.hex"}, "\"/fw/my fw.hex\""},
                      DropCase{"during a run", true, {"/fw/a.hex"}, std::nullopt},
                      DropCase{"two files", false, {"/fw/a.hex", "/fw/b.hex"}, std::nullopt},
                      DropCase{"a folder", false, {"/fw"}, std::nullopt},
                      DropCase{"nothing", false, {}, std::nullopt}),
    CaseName<DropCase>);

// ---- the taskbar button ------------------------------------------------------------------------

TEST(TaskbarProgressTest, ProgressDuringARunNothingAfterALoadedOne) {
    TTaskbarProgress taskbar;
    EXPECT_EQ(taskbar.Shown().state, TTaskbarState::None);
    taskbar.RunStarted();
    taskbar.SetMaximum(296);
    taskbar.SetPosition(100);
    // An ordinary line leaves the state and the position as they are.
    taskbar.Logged("Открываем COM5");
    EXPECT_EQ(taskbar.Shown(), (TTaskbarShown{TTaskbarState::Progress, 100, 296}));
    taskbar.Logged("Файл загружен.");
    // The result depends on the window: true when it is behind others, false in the second run
    // below, where it is in front.
    EXPECT_TRUE(taskbar.RunEnded(/*windowInFront=*/false));
    EXPECT_EQ(taskbar.Shown(), TTaskbarShown{});
    taskbar.RunStarted();
    EXPECT_FALSE(taskbar.RunEnded(/*windowInFront=*/true));
}

TEST(TaskbarProgressTest, AnErrorTurnsItRedUntilTheNextRun) {
    // An error reaches the button in two ways, by Failed() or by a logged line that begins with
    // "Ошибка:", and both must end in the same state.
    for (const bool fromBox : {false, true}) {
        SCOPED_TRACE(fromBox ? "error box" : "error line");
        TTaskbarProgress taskbar;
        taskbar.RunStarted();
        taskbar.SetMaximum(296);
        taskbar.SetPosition(5);
        if (fromBox) {
            taskbar.Failed();
        } else {
            taskbar.Logged("Ошибка: нет ответа от устройства");
        }
        // Logged after the error on purpose: a later ordinary line must not turn the button back.
        taskbar.Logged("Закрываем COM5");
        EXPECT_TRUE(taskbar.RunEnded(/*windowInFront=*/false));
        // The position stays where the run broke off, 5 of 296, and outlives RunEnded, unlike
        // after a loaded file.
        EXPECT_EQ(taskbar.Shown(), (TTaskbarShown{TTaskbarState::Error, 5, 296}));
        taskbar.RunStarted();
        // A new run clears the error and also the old numbers: 0 of 0 until SetMaximum is called
        // again.
        EXPECT_EQ(taskbar.Shown(), (TTaskbarShown{TTaskbarState::Progress, 0, 0}));
    }
}

}  // namespace
}  // namespace lumara::app
