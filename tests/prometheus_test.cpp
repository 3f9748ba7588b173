// A bench's metrics file as the factory's Prometheus sees it: Debian's prometheus-node-exporter
// reads a textfile in the exposition format lumara-flash --metrics writes, Debian's prometheus
// scrapes it every second, and its query API answers with what the file holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/Files.h"
#include "support/Prometheus.h"

namespace lumara::test {
namespace {

// Runs of one port of the bench by result.
using TRuns = std::map<std::string, std::map<std::string, int>>;  // port → result → runs

// A bench's metrics file as lumara-flash --station --label line=3 --label station=B2 writes it:
// every metric with its HELP and TYPE and the bench's labels; ports waiting and flashing.
std::string Exposition(const TRuns& runs) {
    const std::string bench = R"(line="3",station="B2")";
    std::string text =
        "# HELP lumara_runs_total Update runs ended, by port and result.\n"
        "# TYPE lumara_runs_total counter\n";
    for (const auto& [port, results] : runs) {
        for (const auto& [result, count] : results) {
            text += "lumara_runs_total{" + bench + ",port=\"" + port + "\",result=\"" + result +
                    "\"} " + std::to_string(count) + "\n";
        }
    }
    text +=
        "# HELP lumara_bytes_sent_total Bytes of blocks sent, resends included.\n"
        "# TYPE lumara_bytes_sent_total counter\n"
        "lumara_bytes_sent_total{" +
        bench +
        ",port=\"/dev/ttyUSB0\"} 1480\n"
        "lumara_bytes_sent_total{" +
        bench +
        ",port=\"/dev/ttyUSB1\"} 906\n"
        "# HELP lumara_block_resends_total Blocks sent again after a rejection.\n"
        "# TYPE lumara_block_resends_total counter\n"
        "lumara_block_resends_total{" +
        bench +
        ",port=\"/dev/ttyUSB0\"} 0\n"
        "lumara_block_resends_total{" +
        bench +
        ",port=\"/dev/ttyUSB1\"} 12\n"
        "# HELP lumara_run_duration_seconds Wall time of the update runs.\n"
        "# TYPE lumara_run_duration_seconds histogram\n";
    const std::vector<std::pair<std::string, std::vector<int>>> durations = {
        {"/dev/ttyUSB0", {3, 3, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
        {"/dev/ttyUSB1", {0, 0, 2, 3, 3, 3, 3, 3, 3, 3, 3}}};
    const std::vector<std::string> bounds = {"1",   "5",   "10",   "30",   "60",  "120",
                                             "300", "600", "1800", "3600", "+Inf"};
    for (const auto& [port, counts] : durations) {
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            text += "lumara_run_duration_seconds_bucket{" + bench + ",port=\"" + port + "\",le=\"" +
                    bounds[i] + "\"} " + std::to_string(counts[i]) + "\n";
        }
        text += "lumara_run_duration_seconds_sum{" + bench + ",port=\"" + port + "\"} " +
                (port == "/dev/ttyUSB0" ? "14.25" : "31.5") + "\n";
        text += "lumara_run_duration_seconds_count{" + bench + ",port=\"" + port + "\"} " +
                std::to_string(counts.back()) + "\n";
    }
    text +=
        "# HELP lumara_port_state The state of each port's station (1: the current one).\n"
        "# TYPE lumara_port_state gauge\n";
    for (const auto& [port, current] : std::vector<std::pair<std::string, std::string>>{
             {"/dev/ttyUSB0", "waiting"}, {"/dev/ttyUSB1", "flashing"}}) {
        for (const char* state : {"waiting", "settling", "flashing", "unplugging"}) {
            text += "lumara_port_state{" + bench + ",port=\"" + port + "\",state=\"" + state +
                    "\"} " + (current == state ? "1" : "0") + "\n";
        }
    }
    text +=
        "# HELP lumara_last_run_timestamp_seconds When each port's last run of a result ended.\n"
        "# TYPE lumara_last_run_timestamp_seconds gauge\n"
        "lumara_last_run_timestamp_seconds{" +
        bench +
        ",port=\"/dev/ttyUSB0\",result=\"loaded\"} 1798711200.125\n"
        "# HELP lumara_start_time_seconds When the station started.\n"
        "# TYPE lumara_start_time_seconds gauge\n"
        "lumara_start_time_seconds{" +
        bench +
        "} 1798710000.5\n"
        "# HELP lumara_station_info The station's program and firmware file.\n"
        "# TYPE lumara_station_info gauge\n"
        "lumara_station_info{" +
        bench +
        ",version=\"1.4.0\",firmware=\"/srv/firmware/lumara-2.7.hex\","
        "firmware_sha256=\"1a2ae4a5e2e4ce0f29d7c1c0b0c5f5e8a1b8d5e1c3f7a9b2d4e6f8a0c2e4f6a8\"} 1\n";
    return text;
}

const TRuns kRuns = {{"/dev/ttyUSB0", {{"loaded", 3}, {"silent", 2}}},
                     {"/dev/ttyUSB1", {{"loaded", 2}, {"rejected", 1}}}};

// The file replaced whole, as the program replaces it: written beside it, then renamed over it.
void WriteMetrics(const TTempDir& folder, const std::string& text) {
    const std::string written = folder.Write("lumara.prom.tmp", text);
    std::filesystem::rename(written, folder.File("lumara.prom"));
}

// An answer by the values of `labels` (joined by ","), for comparing with a row's.
std::map<std::string, double> ByLabels(const TSamples& samples,
                                       const std::vector<std::string>& labels) {
    std::map<std::string, double> values;
    for (const auto& sample : samples) {
        std::string key;
        for (const auto& label : labels) {
            const auto found = sample.labels.find(label);
            key += (key.empty() ? "" : ",") +
                   (found == sample.labels.end() ? std::string("?") : found->second);
        }
        values[key] = sample.value;
    }
    return values;
}

struct TQueryRow {
    const char* name;
    std::string expr;
    std::vector<std::string> labels;  // what tells the answer's series apart
    std::map<std::string, double> expected;
};

void PrintTo(const TQueryRow& row, std::ostream* out) {
    *out << row.expr;
}

// The bench's file of kRuns in a folder of the test's own, served and scraped once.
class PrometheusBenchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TPrometheusBench::Available())
            << "prometheus and prometheus-node-exporter are needed (scripts/deps)";
        WriteMetrics(m_textfiles, Exposition(kRuns));
        m_bench = std::make_unique<TPrometheusBench>(m_textfiles.Path());
        m_bench->AwaitScrape();
        // The exporter took the file whole: a line it cannot parse drops the file's every
        // series.
        ASSERT_EQ(ByLabels(m_bench->Query("node_textfile_scrape_error"), {"job"}),
                  (std::map<std::string, double>{{"bench", 0}}))
            << m_bench->Logs();
    }

    TTempDir m_textfiles;
    std::unique_ptr<TPrometheusBench> m_bench;
};

class PrometheusQueryTest : public PrometheusBenchTest,
                            public ::testing::WithParamInterface<TQueryRow> {};

// Each row a query of the API and its whole answer.
TEST_P(PrometheusQueryTest, AnswersWhatTheFileHolds) {
    const TQueryRow& row = GetParam();
    const TSamples answer = m_bench->Query(row.expr);
    EXPECT_EQ(ByLabels(answer, row.labels), row.expected) << ToText(answer);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrometheusQueryTest,
    ::testing::Values(TQueryRow{"RunsByResult",
                                "sum by (result) (lumara_runs_total)",
                                {"result"},
                                {{"loaded", 5}, {"rejected", 1}, {"silent", 2}}},
                      // Every series with the bench's labels, as the line's rules sum them.
                      TQueryRow{"FailuresByStation",
                                "sum by (line, station) (lumara_runs_total{result!=\"loaded\"})",
                                {"line", "station"},
                                {{"3,B2", 3}}},
                      TQueryRow{"PortsFlashing",
                                "lumara_port_state == 1",
                                {"port", "state"},
                                {{"/dev/ttyUSB0,waiting", 1}, {"/dev/ttyUSB1,flashing", 1}}},
                      TQueryRow{"RunsOverTenSeconds",
                                "sum by (port) (lumara_run_duration_seconds_count) - sum by (port) "
                                "(lumara_run_duration_seconds_bucket{le=\"10\"})",
                                {"port"},
                                {{"/dev/ttyUSB0", 0}, {"/dev/ttyUSB1", 1}}},
                      TQueryRow{"StationInfo",
                                "lumara_station_info",
                                {"station", "version", "firmware"},
                                {{"B2,1.4.0,/srv/firmware/lumara-2.7.hex", 1}}}),
    [](const auto& row) { return std::string(row.param.name); });

// The program writes the file again after every run: the next scrape has the new counts.
TEST_F(PrometheusBenchTest, TakesTheFileWrittenAgain) {
    const std::string byResult = "sum by (result) (lumara_runs_total)";
    ASSERT_EQ(ByLabels(m_bench->Query(byResult), {"result"}),
              (std::map<std::string, double>{{"loaded", 5}, {"rejected", 1}, {"silent", 2}}));

    TRuns more = kRuns;
    more["/dev/ttyUSB1"]["loaded"] = 3;
    more["/dev/ttyUSB1"]["stalled"] = 1;
    WriteMetrics(m_textfiles, Exposition(more));
    m_bench->AwaitScrape();
    const TSamples answer = m_bench->Query(byResult);
    EXPECT_EQ(ByLabels(answer, {"result"}),
              (std::map<std::string, double>{
                  {"loaded", 6}, {"rejected", 1}, {"silent", 2}, {"stalled", 1}}))
        << ToText(answer);
}

}  // namespace
}  // namespace lumara::test
