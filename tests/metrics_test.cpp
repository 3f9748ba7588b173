// The figures of lumara-flash --metrics: the labels' rules, the text format, and the file
// replaced whole. Run on both builds (under wine for the Windows one).

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "Files.h"
#include "Metrics.h"
#include "MetricsFile.h"
#include "MetricsText.h"

namespace lumara {
namespace {

using metrics::TLabel;
using metrics::TMetrics;
using metrics::TPortState;
using metrics::TRunEnd;
using Labels = std::map<std::string, std::string>;

// --- The labels' rules
// ----------------------------------------------------------------------------

struct TNameCase {
    const char* name;
    const char* rule;  // a piece of the message's rule; null: a good name
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TNameCase. The quotes keep the empty name and names with a space readable in a failure report.
void PrintTo(const TNameCase& c, std::ostream* out) {
    *out << '"' << c.name << '"';
}

class LabelNameTest : public ::testing::TestWithParam<TNameCase> {};

// Each name goes through both BadLabelName and ParseLabel, so the check and the parser cannot come
// to disagree. A refusal must carry the same piece of the rule in both messages.
TEST_P(LabelNameTest, IsTakenOrRefusedWithTheRule) {
    const TNameCase& c = GetParam();
    const auto bad = metrics::BadLabelName(c.name);
    // The null rule has to be dealt with first: the searches below hand c.rule to find, which must
    // not get a null pointer.
    if (c.rule == nullptr) {
        // The streamed part is evaluated only when the expectation fails, that is, when bad holds
        // a message, so the dereference never meets an empty optional.
        EXPECT_FALSE(bad) << *bad;
        EXPECT_EQ(metrics::ParseLabel(std::string(c.name) + "=x").name, c.name);
        return;
    }
    // ASSERT and not EXPECT, since the next line dereferences bad.
    ASSERT_TRUE(bad);
    EXPECT_NE(bad->find(c.rule), std::string::npos) << *bad;
    try {
        metrics::ParseLabel(std::string(c.name) + "=x");
        ADD_FAILURE() << "taken";
    } catch (const Exception& error) {
        EXPECT_NE(error.Message().find(c.rule), std::string::npos) << error.Message();
    }
}

// Looked for as plain text inside the message, not run as a regular expression.
constexpr const char* kSyntax = "[a-zA-Z_][a-zA-Z0-9_]*";
// Matched word for word, order included: adding a reserved name, or listing them in another order
// in the message, means changing this string too.
constexpr const char* kOurs = "свои: port, result, state, le, version, firmware, firmware_sha256";

// A single leading underscore is fine, a double one is not: «__x» fits the syntax pattern and is
// refused by a rule of its own, so its row expects the other text. The empty name reaches
// ParseLabel as "=x".
INSTANTIATE_TEST_SUITE_P(
    Names, LabelNameTest,
    ::testing::Values(
        TNameCase{"line", nullptr}, TNameCase{"station", nullptr}, TNameCase{"Line_3", nullptr},
        TNameCase{"_x", nullptr}, TNameCase{"a1", nullptr}, TNameCase{"_", nullptr},
        TNameCase{"ports", nullptr},  // not one of ours, only like one
        TNameCase{"", kSyntax}, TNameCase{"3line", kSyntax}, TNameCase{"line-3", kSyntax},
        TNameCase{"a.b", kSyntax}, TNameCase{"a b", kSyntax}, TNameCase{"линия", kSyntax},
        TNameCase{"a:b", kSyntax},  // a colon is for metric names only
        TNameCase{"__name__", "«__»"}, TNameCase{"__x", "«__»"}, TNameCase{"port", kOurs},
        TNameCase{"result", kOurs}, TNameCase{"state", kOurs}, TNameCase{"le", kOurs},
        TNameCase{"version", kOurs}, TNameCase{"firmware", kOurs},
        TNameCase{"firmware_sha256", kOurs}));

TEST(LabelsTest, ValueIsEverythingAfterTheFirstEqualsSign) {
    // The second text has two equals signs: the cut is made at the first, giving the name op, and
    // the other stays in the value with its spaces and quotes. A text ending in the sign is a
    // label with an empty value, not an error.
    const auto labels = metrics::ParseLabels({"line=3", "op=Иван = \"Ваня\"", "empty="});
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0].value, "3");
    EXPECT_EQ(labels[1].name, "op");
    EXPECT_EQ(labels[1].value, "Иван = \"Ваня\"");
    EXPECT_EQ(labels[2].value, "");
}

TEST(LabelsTest, WithoutEqualsSignOrGivenTwiceIsRefused) {
    // Turns both outcomes into a string, so a refusal and an acceptance are checked by the same
    // comparison; "taken" stands for no exception.
    const auto message = [](const std::vector<std::string>& texts) -> std::string {
        try {
            metrics::ParseLabels(texts);
        } catch (const Exception& error) {
            return error.Message();
        }
        return "taken";
    };
    EXPECT_EQ(message({"line"}), "Метка «line» не вида ИМЯ=ЗНАЧЕНИЕ");
    // The repeated name is not next to its first use: station lies between, so comparing
    // neighbours only would not pass.
    EXPECT_EQ(message({"line=3", "station=B2", "line=4"}),
              "Метка line указана дважды: у каждой метки одно значение");
    EXPECT_EQ(message({"line=3", "Line=4"}), "taken");  // names are case-sensitive
    // 0xCF opens a two-byte sequence, but 0xF0 is no continuation byte, so the value is broken in
    // its middle.
    EXPECT_EQ(
        message({"op=\xcf\xf0"}),
        "Метка op: значение не в UTF-8, а Prometheus принимает значения меток только в UTF-8");
    // Here the valid text ends in 0xD0, the first byte of a two-byte sequence whose second never
    // comes: the check has to notice the end of the string too.
    EXPECT_EQ(
        message({"op=Иван\xd0"}),
        "Метка op: значение не в UTF-8, а Prometheus принимает значения меток только в UTF-8");
}

struct TEscapeCase {
    const char* name;
    const char* value;
    const char* written;

    // Prints the case's name alone: the values hold line feeds and bytes that are not UTF-8, which
    // would spoil the test's output.
    friend void PrintTo(const TEscapeCase& c, std::ostream* out) { *out << c.name; }
};

class EscapeTest : public ::testing::TestWithParam<TEscapeCase> {};

// Unlike ParseLabels, which refuses a value that is not UTF-8, EscapeLabelValue has no refusal
// here: it puts U+FFFD in place of the broken bytes and goes on.
TEST_P(EscapeTest, ValueIsWrittenAsTheFormatSays) {
    EXPECT_EQ(metrics::EscapeLabelValue(GetParam().value), GetParam().written);
}

// The number of U+FFFD depends on how the bytes break. E2 82 is a correct beginning cut short, so
// both bytes give one mark, and the quote after them is still escaped. C0 AF, ED A0 80 and F4 90
// 80 80 go wrong by their second byte, so each byte gets its own: two, three and four marks.
INSTANTIATE_TEST_SUITE_P(
    Values, EscapeTest,
    ::testing::Values(TEscapeCase{"Plain", "B2", "B2"}, TEscapeCase{"Empty", "", ""},
                      TEscapeCase{"Backslash", "C:\\fw", "C:\\\\fw"},
                      TEscapeCase{"Quote", "\"x\"", "\\\"x\\\""},
                      TEscapeCase{"LineFeed", "a\nb", "a\\nb"},
                      TEscapeCase{"AllThree", "\\\"\n", "\\\\\\\"\\n"},
                      TEscapeCase{"TabAndCarriageReturnAsTheyAre", "a\tb\r", "a\tb\r"},
                      TEscapeCase{"Utf8", "Иван Петров", "Иван Петров"},
                      // A file name in CP1251: each byte that is not UTF-8 one U+FFFD.
                      TEscapeCase{"Cp1251", "fw\xcf\xf0.hex", "fw\uFFFD\uFFFD.hex"},
                      TEscapeCase{"CutShortAtTheEnd", "Ив\xd0", "Ив\uFFFD"},
                      TEscapeCase{"CutShortThenQuote", "\xe2\x82\"", "\uFFFD\\\""},
                      TEscapeCase{"Overlong", "\xc0\xaf", "\uFFFD\uFFFD"},
                      TEscapeCase{"Surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
                      TEscapeCase{"PastU10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
                      TEscapeCase{"FourBytes", "\xf0\x9f\x94\x8c", "\xf0\x9f\x94\x8c"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- The text
// -------------------------------------------------------------------------------------

const std::vector<TLabel> kLabels{{"line", "3"}, {"op", "Иван \"Ваня\" C:\\fw\nвторая"}};

// The start time is given in milliseconds with a quarter of a second, which a double holds
// exactly, so it can be compared without a tolerance. The third firmware field is left empty, and
// station decides whether the port states are written.
TMetrics TwoPorts(bool station) {
    return TMetrics(
        {"/dev/ttyUSB0", "COM5"}, kLabels, {"1.1.0", "/srv/fw.hex", ""}, station,
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'799'000'000'250)));
}

// Goes through the written text and the test parser, so the tests check what a scraper would read
// and not the counters in memory.
std::vector<test::TMetricSample> Samples(const TMetrics& m) {
    return test::ParseMetricsText(m.Text());
}

TEST(MetricsTextTest, RunsAreCountedByPortAndResult) {
    TMetrics m = TwoPorts(false);
    // The cast is needed because a count of floating-point seconds does not convert to the clock's
    // integer ticks by itself. The times used below have at most a half as their fraction and lose
    // nothing.
    const auto at = [](double s) {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(s)));
    };
    // The arguments after the result are the bytes sent, the blocks sent again, the duration in
    // seconds and the time of the end. The numbers differ from run to run, so a sum that leaves
    // one out shows.
    m.RunEnded("/dev/ttyUSB0", TRunEnd::Loaded, 305, 0, 0.5, at(1'799'000'010));
    m.RunEnded("/dev/ttyUSB0", TRunEnd::Loaded, 915, 10, 3, at(1'799'000'020.5));
    m.RunEnded("/dev/ttyUSB0", TRunEnd::Rejected, 792, 11, 2, at(1'799'000'030));
    m.RunEnded("COM5", TRunEnd::Silent, 270, 0, 4000, at(1'799'000'040));
    // A run that never opened its port: counted, not timed.
    m.RunEnded("COM5", TRunEnd::FileRefused, 0, 0, std::nullopt, at(1'799'000'050));
    // One snapshot taken after all five runs; every check below reads it, so a run added later in
    // the test would not be seen.
    const auto s = Samples(m);

    EXPECT_EQ(test::MetricValue(s, "lumara_start_time_seconds"), 1'799'000'000.25);
    const auto info = test::MetricSamples(s, "lumara_station_info");
    ASSERT_EQ(info.size(), 1u);
    // The value is a constant 1: what the sample has to tell lies in its labels.
    EXPECT_EQ(info[0].value, 1);
    // Compares the whole map, so an extra label fails as well as a missing one. An empty
    // firmware_sha256 is still written as a label.
    EXPECT_EQ(info[0].labels, (Labels{{"version", "1.1.0"},
                                      {"firmware", "/srv/fw.hex"},
                                      {"firmware_sha256", ""},
                                      {"line", "3"},
                                      {"op", kLabels[1].value}}));

    // Every result of every port from the start, the runs' own counted.
    for (const char* port : {"/dev/ttyUSB0", "COM5"}) {
        // Results that never happened must be there as zeros, so the count is the full
        // kRunEndCount for each port.
        EXPECT_EQ(test::MetricSamples(s, "lumara_runs_total", {{"port", port}}).size(),
                  metrics::kRunEndCount);
    }
    // A set folds the two ports together, leaving the eleven names. A new TRunEnd value has to be
    // added to the list below.
    std::set<std::string> results;
    for (const auto& sample : test::MetricSamples(s, "lumara_runs_total")) {
        results.insert(sample.labels.at("result"));
    }
    EXPECT_EQ(results, (std::set<std::string>{"loaded", "silent", "stalled", "rejected", "too_slow",
                                              "port_unavailable", "port_lost", "file_refused",
                                              "signature_refused", "stopped", "failed"}));
    const auto runs = [&](const char* port, const char* result) {
        return test::MetricValue(s, "lumara_runs_total", {{"port", port}, {"result", result}});
    };
    EXPECT_EQ(runs("/dev/ttyUSB0", "loaded"), 2);
    EXPECT_EQ(runs("/dev/ttyUSB0", "rejected"), 1);
    EXPECT_EQ(runs("/dev/ttyUSB0", "silent"), 0);
    EXPECT_EQ(runs("COM5", "silent"), 1);
    EXPECT_EQ(runs("COM5", "loaded"), 0);
    EXPECT_EQ(runs("COM5", "file_refused"), 1);
    // 305 + 915 + 792 = 2012: the bytes of the rejected run count as well as those of the loaded
    // ones.
    EXPECT_EQ(test::MetricValue(s, "lumara_bytes_sent_total", {{"port", "/dev/ttyUSB0"}}), 2012);
    EXPECT_EQ(test::MetricValue(s, "lumara_bytes_sent_total", {{"port", "COM5"}}), 270);
    // 0 + 10 + 11 = 21, again over all results of the port.
    EXPECT_EQ(test::MetricValue(s, "lumara_block_resends_total", {{"port", "/dev/ttyUSB0"}}), 21);
    EXPECT_EQ(test::MetricValue(s, "lumara_block_resends_total", {{"port", "COM5"}}), 0);

    // Cumulative buckets: 0.5 s in le=1 and above, 2 s in le=2, 3 s in le=5; 4000 s in +Inf only.
    const auto bucket = [&](const char* port, const char* le) {
        return test::MetricValue(s, "lumara_run_duration_seconds_bucket",
                                 {{"port", port}, {"le", le}});
    };
    EXPECT_EQ(bucket("/dev/ttyUSB0", "1"), 1);
    // The 2 s run falls exactly on the bound and belongs to this bucket: le means less than or
    // equal. With the 0.5 s run that makes 2.
    EXPECT_EQ(bucket("/dev/ttyUSB0", "2"), 2);
    EXPECT_EQ(bucket("/dev/ttyUSB0", "5"), 3);
    EXPECT_EQ(bucket("/dev/ttyUSB0", "3600"), 3);
    EXPECT_EQ(bucket("/dev/ttyUSB0", "+Inf"), 3);
    EXPECT_EQ(bucket("COM5", "1"), 0);
    EXPECT_EQ(bucket("COM5", "3600"), 0);
    // One and not two: the refused file's run had no duration and stays out of the histogram.
    EXPECT_EQ(bucket("COM5", "+Inf"), 1);
    // The one more is the +Inf bucket, which is not in kDurationBuckets.
    EXPECT_EQ(
        test::MetricSamples(s, "lumara_run_duration_seconds_bucket", {{"port", "COM5"}}).size(),
        metrics::kDurationBuckets.size() + 1);
    // 0.5 + 3 + 2 = 5.5, all exact in a double.
    EXPECT_EQ(test::MetricValue(s, "lumara_run_duration_seconds_sum", {{"port", "/dev/ttyUSB0"}}),
              5.5);
    // COM5 had two runs, but only the silent one was timed, so this count may be lower than the
    // sum of lumara_runs_total.
    EXPECT_EQ(test::MetricValue(s, "lumara_run_duration_seconds_count", {{"port", "COM5"}}), 1);

    // A last run's time for each result that happened, and for no other.
    const auto last = test::MetricSamples(s, "lumara_last_run_timestamp_seconds");
    // Loaded and rejected on the first port, silent and file_refused on COM5. The run without a
    // duration still has its time of ending.
    EXPECT_EQ(last.size(), 4u);
    // Two runs were loaded on this port, at ...010 and ...020.5; the later one replaces the
    // earlier.
    EXPECT_EQ(test::MetricValue(s, "lumara_last_run_timestamp_seconds",
                                {{"port", "/dev/ttyUSB0"}, {"result", "loaded"}}),
              1'799'000'020.5);
    EXPECT_EQ(test::MetricValue(s, "lumara_last_run_timestamp_seconds",
                                {{"port", "COM5"}, {"result", "silent"}}),
              1'799'000'040);
    // Not a station: no port states.
    EXPECT_TRUE(test::MetricSamples(s, "lumara_port_state").empty());

    // Every sample carries the labels, their values unescaped as they were given.
    for (const auto& sample : s) {
        // A sample without the label makes at() throw, which fails the test too. The op value
        // holds a quote, a backslash and a line feed, so this also proves that escaping can be
        // undone.
        EXPECT_EQ(sample.labels.at("line"), "3") << sample.name;
        EXPECT_EQ(sample.labels.at("op"), kLabels[1].value) << sample.name;
    }
}

// Each family once, with its HELP and TYPE lines before its samples.
TEST(MetricsTextTest, EveryFamilyHasItsHelpAndType) {
    // A station, and with one finished run, so that the port states and the last run's time have
    // something to write.
    TMetrics m = TwoPorts(true);
    m.RunEnded("COM5", TRunEnd::Loaded, 1, 0, 1, std::chrono::system_clock::now());
    const std::string text = m.Text();
    const std::map<std::string, std::string> types{{"lumara_start_time_seconds", "gauge"},
                                                   {"lumara_station_info", "gauge"},
                                                   {"lumara_runs_total", "counter"},
                                                   {"lumara_bytes_sent_total", "counter"},
                                                   {"lumara_block_resends_total", "counter"},
                                                   {"lumara_run_duration_seconds", "histogram"},
                                                   {"lumara_last_run_timestamp_seconds", "gauge"},
                                                   {"lumara_port_state", "gauge"}};
    std::map<std::string, std::string> typed;
    std::set<std::string> helped;
    // The name from the latest HELP line; the TYPE line and the samples that follow are held
    // against it.
    std::string family;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# HELP ", 0) == 0) {
            // "# HELP " is 7 characters long, so the name runs from index 7 to the next space: for
            // lumara_runs_total the space is at 24, and 24 - 7 = 17 characters are taken.
            family = line.substr(7, line.find(' ', 7) - 7);
            // insert reports false for a name already there, which is how a family written in two
            // places is caught.
            EXPECT_TRUE(helped.insert(family).second) << line;
        } else if (line.rfind("# TYPE ", 0) == 0) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(name, family) << "TYPE without its HELP first";
            EXPECT_TRUE(typed.emplace(name, line.substr(line.rfind(' ') + 1)).second) << line;
        } else {
            // Only the beginning is compared, because a histogram's samples add _bucket, _sum or
            // _count to the family's name.
            EXPECT_EQ(line.rfind(family, 0), 0u) << line << " is not of " << family;
        }
    }
    // Equal maps mean that no family is missing, none is extra and each has the right type.
    EXPECT_EQ(typed, types);
}

TEST(MetricsTextTest, StationPortHasOneStateAtATime) {
    TMetrics m = TwoPorts(true);
    // SetState tells whether the state changed; a repeated state gives false.
    EXPECT_TRUE(m.SetState("COM5", TPortState::Flashing));
    EXPECT_FALSE(m.SetState("COM5", TPortState::Flashing));
    const auto s = Samples(m);
    const auto state = [&](const char* port, const char* name) {
        return test::MetricValue(s, "lumara_port_state", {{"port", port}, {"state", name}});
    };
    EXPECT_EQ(state("COM5", "flashing"), 1);
    EXPECT_EQ(state("COM5", "waiting"), 0);
    EXPECT_EQ(state("COM5", "settling"), 0);
    EXPECT_EQ(state("COM5", "unplugging"), 0);
    // A port whose state was never set is waiting from the start.
    EXPECT_EQ(state("/dev/ttyUSB0", "waiting"), 1);
    // All states are written for both ports, those not in force as 0.
    EXPECT_EQ(test::MetricSamples(s, "lumara_port_state").size(), 2 * metrics::kPortStateCount);
}

// --- The file replaced whole
// ----------------------------------------------------------------------

TEST(ReplaceFileTest, TemporaryFileLiesBesideWithANameTheCollectorSkips) {
    test::TTempDir dir;
    const std::string path = dir.File("lumara.prom");
    const std::string temporary = metrics::TemporaryName(path);
    // rfind with position 0 looks at the beginning only, so this means "starts with".
    ASSERT_EQ(temporary.rfind(path + ".", 0), 0u) << temporary;
    // The shortest name adds a dot, one digit and ".tmp", 6 characters. Stopping here keeps the
    // subtraction below from wrapping round.
    ASSERT_GE(temporary.size(), path.size() + 6);
    EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp");
    // Cuts out what lies between the dot and ".tmp", 5 characters in all: for lumara.prom.4242.tmp
    // that is 20 - 11 - 5 = 4, the digits 4242.
    const std::string id = temporary.substr(path.size() + 1, temporary.size() - path.size() - 5);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;

    // The first call makes the file, the second has to replace one that exists.
    metrics::ReplaceFileText(path, "a 1\n");
    metrics::ReplaceFileText(path, "b 2\n");
    EXPECT_EQ(test::ReadWholeFile(path), "b 2\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"lumara.prom"}) << "the temporary file is left";
}

// A reader opening the file again and again while it is replaced sees one whole version each
// time, never a mixture or a piece.
TEST(ReplaceFileTest, ReaderSeesOneWholeFileOrTheOther) {
    test::TTempDir dir;
    const std::string path = dir.File("lumara.prom");
    // The two versions differ in both letter and length, so a piece of either or a mixture of them
    // equals neither.
    const std::string small = std::string(3000, 'a') + "\n";
    const std::string large = std::string(100'000, 'b') + "\n";
    // Written before the reader starts, so there is a file to open from its first pass.
    metrics::ReplaceFileText(path, small);
    // Only this flag is shared while both threads run. The counters and the example are plain
    // variables: the reader alone touches them until join.
    std::atomic<bool> done{false};
    std::size_t seen = 0;
    std::size_t torn = 0;
    std::string example;
    std::thread reader([&] {
        while (!done) {
            const std::string got = test::ReadWholeFile(path);
            if (got.empty()) {
                continue;  // not opened this moment (a rename under way on Windows)
            }
            ++seen;
            if (got != small && got != large) {
                ++torn;
                example = std::to_string(got.size()) + " bytes";
            }
            // A scraper's pause between reads: on Windows a reader holding the file holds its
            // replacement up (the writer tries again), and one that never paused would hold it
            // for good.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The error is kept and checked after join: an exception leaving the test while the thread is
    // joinable would end the whole program through std::terminate.
    std::string failure;
    for (int k = 0; k < 100 && failure.empty(); ++k) {
        try {
            // Starts with the large text because the small one is already there, so each
            // replacement changes the contents.
            metrics::ReplaceFileText(path, k % 2 == 0 ? large : small);
        } catch (const Exception& error) {
            failure = error.Message();
        }
    }
    // Must come before join, or the reader would loop for ever and join never return.
    done = true;
    reader.join();
    EXPECT_EQ(failure, "");
    // Without one successful read, a torn count of zero would prove nothing.
    EXPECT_GT(seen, 0u);
    EXPECT_EQ(torn, 0u) << "of " << seen << " reads, e.g. " << example;
}

TEST(ReplaceFileTest, MissingFolderIsSaidAndNothingIsMade) {
    test::TTempDir dir;
    const std::string path = dir.File("no-such-folder") + "/lumara.prom";
    try {
        metrics::ReplaceFileText(path, "a 1\n");
        FAIL() << "written";
    } catch (const Exception& error) {
        // Only the beginning is checked; what follows the colon is left free.
        EXPECT_EQ(error.Message().rfind("Не удалось записать метрики " + path + ": ", 0), 0u)
            << error.Message();
    }
    // Neither the missing folder nor a temporary file may appear.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// Writes that fail in the middle of the runs are said once, the file left as the last write made
// it; a write that succeeds again makes the next failure worth saying again.
TEST(MetricsFileTest, FailingWritesAreSaidOnceAndTheLastFileStays) {
    test::TTempDir dir;
    const auto folder = dir.Path() / "textfile";
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "lumara.prom").string();
    // Declared before file, whose callback refers to it, so it is destroyed after it.
    std::vector<std::string> said;
    metrics::TMetricsFile file(path, TwoPorts(false),
                               [&](const std::string& message) { said.push_back(message); });
    file.Start();
    const std::string started = test::ReadWholeFile(path);
    // Moving the folder away makes the writes fail while the last file stays whole inside it, to
    // be looked at later.
    std::filesystem::rename(folder, dir.Path() / "gone");
    for (int k = 0; k < 3; ++k) {
        // The runs go on being counted in memory although none of them reaches the disk.
        file.Metrics().RunEnded("COM5", TRunEnd::Loaded, 1, 0, 1, std::chrono::system_clock::now());
        file.Write();
    }
    // Three failed writes, one message; ASSERT because the next lines read said[0].
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("Не удалось записать метрики " + path + ": ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("Последний целый файл метрик оставлен; загрузка идёт дальше."),
              std::string::npos)
        << said[0];
    std::filesystem::rename(dir.Path() / "gone", folder);
    // Checked before the next Write, which replaces the file.
    EXPECT_EQ(test::ReadWholeFile(path), started);
    file.Write();
    // The write that succeeds says nothing itself.
    EXPECT_EQ(said.size(), 1u);
    // All three runs are there: failed writes delay the figures but do not lose them.
    EXPECT_EQ(test::MetricValue(test::ParseMetricsText(test::ReadWholeFile(path)),
                                "lumara_runs_total", {{"port", "COM5"}, {"result", "loaded"}}),
              3);
    std::filesystem::rename(folder, dir.Path() / "gone");
    file.Write();
    EXPECT_EQ(said.size(), 2u);
}

// A state change is written by WriteStates, and only once.
TEST(MetricsFileTest, StatesAreWrittenWhenTheyChanged) {
    test::TTempDir dir;
    const std::string path = dir.File("lumara.prom");
    metrics::TMetricsFile file(path, TwoPorts(true), {});
    file.Start();
    // Reads the file anew at each call, so it shows what was written and not what the object
    // holds.
    const auto state = [&](const char* name) {
        return test::MetricValue(test::ParseMetricsText(test::ReadWholeFile(path)),
                                 "lumara_port_state", {{"port", "COM5"}, {"state", name}});
    };
    file.SetState("COM5", TPortState::Settling);
    EXPECT_EQ(state("settling"), 0) << "written before WriteStates";
    file.WriteStates();
    EXPECT_EQ(state("settling"), 1);
    // With the file removed, any write would show itself by making it again.
    std::filesystem::remove(path);
    file.WriteStates();
    EXPECT_FALSE(std::filesystem::exists(path)) << "written again without a change";
    // Setting the state it already has is no change, so there is nothing for WriteStates to do.
    file.SetState("COM5", TPortState::Settling);
    file.WriteStates();
    EXPECT_FALSE(std::filesystem::exists(path)) << "written again for the same state";
}

// --- One writer of a file
// -------------------------------------------------------------------------

TEST(MetricsLockTest, LockFileLiesBesideWithANameTheCollectorSkips) {
    EXPECT_EQ(metrics::LockName("/srv/textfile/lumara.prom"), "/srv/textfile/lumara.prom.lock");
}

// While one TMetricsFile holds the file, another (as another process would) is refused at its
// start and writes nothing; once the first is gone, the file is free.
TEST(MetricsLockTest, SecondWriterIsRefusedWhileTheFirstHoldsTheFile) {
    test::TTempDir dir;
    const std::string path = dir.File("lumara.prom");
    // Held by a pointer so that it can be destroyed in the middle of the test. TWarn is spelled
    // out because make_unique cannot forward a bare pair of braces.
    auto first = std::make_unique<metrics::TMetricsFile>(path, TwoPorts(false), metrics::TWarn{});
    first->Start();
    first->Metrics().RunEnded("COM5", TRunEnd::Loaded, 1, 0, 1, std::chrono::system_clock::now());
    first->Write();
    const std::string written = test::ReadWholeFile(path);
    // Constructing a second object for the same path is allowed; the refusal comes from Start.
    metrics::TMetricsFile second(path, TwoPorts(false), {});
    try {
        second.Start();
        ADD_FAILURE() << "started beside the first";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "Файл метрик " + path +
                                       " уже пишет другой lumara-flash (занят замок " + path +
                                       ".lock): у каждого файла метрик один писатель");
    }
    EXPECT_EQ(test::ReadWholeFile(path), written);
    // Destroying the first object frees the lock.
    first.reset();
    // The same object that was refused can be started again.
    EXPECT_NO_THROW(second.Start());
    // Each object counts for itself: the second puts its own zeros in place of the first one's 1.
    EXPECT_EQ(test::MetricValue(test::ParseMetricsText(test::ReadWholeFile(path)),
                                "lumara_runs_total", {{"port", "COM5"}, {"result", "loaded"}}),
              0);
}

// The lock file would lie in the same missing folder, yet the message must speak of the write and
// not of another writer.
TEST(MetricsLockTest, MissingFolderIsSaidAsAWriteThatFailed) {
    test::TTempDir dir;
    const std::string path = dir.File("no-such-folder") + "/lumara.prom";
    metrics::TMetricsFile file(path, TwoPorts(false), {});
    try {
        file.Start();
        FAIL() << "started";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message().rfind("Не удалось записать метрики " + path + ": ", 0), 0u)
            << error.Message();
    }
}

struct TTemporaryCase {
    const char* name;
    // What IsTemporaryOf must answer, and so whether Start removes the file.
    bool temporary;

    friend void PrintTo(const TTemporaryCase& c, std::ostream* out) { *out << c.name; }
};

class StaleTemporaryTest : public ::testing::TestWithParam<TTemporaryCase> {};

// What a killed process left beside the file is removed at the start, and nothing else.
TEST_P(StaleTemporaryTest, IsRemovedAtTheStartOnlyWhenItIsOneOfTheFilesOwn) {
    const TTemporaryCase& c = GetParam();
    // The name rule is checked by itself first, on bare file names without a folder; the rest of
    // the test checks that Start acts on it.
    EXPECT_EQ(metrics::IsTemporaryOf("lumara.prom", c.name), c.temporary);
    test::TTempDir dir;
    const std::string left = dir.Write(c.name, "lumara_runs_total{port=\"COM5\"} 7\n");
    metrics::TMetricsFile file(dir.File("lumara.prom"), TwoPorts(false), {});
    file.Start();
    EXPECT_EQ(std::filesystem::exists(left), !c.temporary);
}

// Only the full name, a dot, digits and a lower-case ".tmp" at the very end count. The near misses
// each break one part: no digits, a letter or a minus among them, a longer ending, another file's
// name. The last row also shows that a lock file left behind neither stops the start nor is
// removed.
INSTANTIATE_TEST_SUITE_P(Names, StaleTemporaryTest,
                         ::testing::Values(TTemporaryCase{"lumara.prom.4242.tmp", true},
                                           TTemporaryCase{"lumara.prom.1.tmp", true},
                                           TTemporaryCase{"lumara.prom.tmp", false},
                                           TTemporaryCase{"lumara.prom.42a.tmp", false},
                                           TTemporaryCase{"lumara.prom.-42.tmp", false},
                                           TTemporaryCase{"lumara.prom.42.tmp.bak", false},
                                           TTemporaryCase{"lumara.prom.42.TMP", false},
                                           TTemporaryCase{"other.prom.42.tmp", false},
                                           TTemporaryCase{"xlumara.prom.42.tmp", false},
                                           TTemporaryCase{"lumara.prom2.42.tmp", false},
                                           TTemporaryCase{"lumara.prom.lock", false}),
                         [](const auto& row) {
                             // GoogleTest takes only letters, digits and underscores in a test's
                             // name, and the names must be unique: lumara.prom.42a.tmp becomes
                             // lumara_prom_42a_tmp. A new row must not turn into the same name as
                             // another.
                             std::string name;
                             for (const char c : std::string(row.param.name)) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, and char may be signed.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace lumara
