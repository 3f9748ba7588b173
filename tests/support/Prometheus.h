#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Files.h"
#include "Process.h"

namespace lumara::test {

// One series of a query's answer: its labels (the metric's name, where the expression keeps it,
// under "__name__") and its value.
struct TSample {
    std::map<std::string, std::string> labels;
    double value = 0;
};
using TSamples = std::vector<TSample>;

// The factory's view of one bench, on this machine: Debian's prometheus-node-exporter with its
// textfile collector alone, reading the *.prom files of a folder the test gives (where
// lumara-flash --metrics writes), and Debian's prometheus scraping it every `scrapeInterval`
// (job "bench"). Both listen on 127.0.0.1 only, on ports they chose themselves (":0", read back
// from their logs), and keep their configuration, data and logs in a temporary folder of their
// own. Both are ended when the object goes.
class TPrometheusBench {
public:
    // Throws std::runtime_error when either does not come up within 10 s.
    explicit TPrometheusBench(std::filesystem::path textfileFolder,
                              std::chrono::milliseconds scrapeInterval = std::chrono::seconds(1));
    ~TPrometheusBench();
    TPrometheusBench(const TPrometheusBench&) = delete;
    TPrometheusBench& operator=(const TPrometheusBench&) = delete;

    // Whether this machine has both programs (scripts/deps installs them).
    static bool Available();

    // The answer to an instant query (/api/v1/query) at this moment: a vector's series, or a
    // scalar as one sample without labels. Throws std::runtime_error with Prometheus's error for
    // an expression it refuses.
    TSamples Query(const std::string& expr) const;
    // Query(expr) again until `done` holds for its answer, for at most `limit`; the last answer
    // either way.
    TSamples QueryUntil(const std::string& expr, const std::function<bool(const TSamples&)>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits for a scrape that began after the call, and succeeded, to be stored: whatever the
    // folder held before the call is then in what Query answers. Throws std::runtime_error when
    // none came within `limit`.
    void AwaitScrape(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    std::uint16_t ExporterPort() const { return m_exporterPort; }
    std::uint16_t ServerPort() const { return m_serverPort; }
    // What either wrote on stderr, for a failure's message.
    std::string Logs() const;

private:
    TTempDir m_dir;
    std::unique_ptr<TProcess> m_exporter;
    std::unique_ptr<TProcess> m_server;
    std::uint16_t m_exporterPort = 0;
    std::uint16_t m_serverPort = 0;
};

// The samples as text, one a line (`{label="value", …} value`), sorted: for a failure's message.
std::string ToText(const TSamples& samples);

}  // namespace lumara::test
