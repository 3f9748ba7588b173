/*
 * Runs a node exporter and a Prometheus server as child processes on loopback ports and queries
 * the server through a small HTTP client. The start order is fixed: the exporter's port, read from
 * its log, has to stand in the server's configuration, and the server is then polled until it is
 * ready. Query turns a JSON answer into samples, QueryUntil repeats it until a condition holds,
 * and AwaitScrape builds on that to wait for data scraped after its call. Failures are thrown as
 * std::runtime_error.
 */
#include "Prometheus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lumara::test {
namespace {

constexpr const char* kExporter = "/usr/bin/prometheus-node-exporter";
constexpr const char* kServer = "/usr/bin/prometheus";
// Applies to each wait by itself: the exporter's port, the server's port and the server's
// readiness. A slow start can therefore take about three times this before it fails.
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kPollPause = std::chrono::milliseconds(50);

struct THttpAnswer {
    int status = 0;
    std::string body;
};

// GET `target` of 127.0.0.1:`port` (HTTP/1.0: the server closes the connection after its
// answer); each read and write bounded by 5 s. Throws std::runtime_error when nothing answers.
THttpAnswer HttpGet(std::uint16_t port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("no socket");
    }
    // When a bound runs out, recv or send returns -1 and the loops below throw. It limits one
    // call, not the whole exchange.
    const timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("nothing listens on 127.0.0.1:" + std::to_string(port));
    }
    const std::string request = "GET " + target +
                                " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it
        // SIGPIPE would end the test process. send may take only part of the request, hence the
        // loop.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("the request to 127.0.0.1:" + std::to_string(port) +
                                     " was not taken");
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[8192];
    // 0 means the server closed the connection, which marks the end of the answer; no
    // Content-Length is looked at.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) != 0;) {
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("no whole answer from 127.0.0.1:" + std::to_string(port));
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto headersEnd = answer.find("\r\n\r\n");
    const auto space = answer.find(' ');
    // The first space must lie in the headers, as the status follows it: in "HTTP/1.0 200 OK" it
    // is at 8, and atoi reads 200 from 9 on, stopping at the next space.
    if (headersEnd == std::string::npos || space == std::string::npos || space > headersEnd) {
        throw std::runtime_error("not an HTTP answer: " + answer.substr(0, 200));
    }
    return {std::atoi(answer.c_str() + space + 1), answer.substr(headersEnd + 4)};
}

// `text` as a URL's query value.
std::string UrlEncoded(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char would be undefined for isalnum and a wrong index into
    // kHex. "{" is 0x7B: 7 and 11 pick "7" and "B", giving "%7B".
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A sample's value as Prometheus writes it in JSON: a decimal text, "NaN", "+Inf" or "-Inf".
double ValueOf(const std::string& text) {
    if (text == "NaN") {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (text == "+Inf" || text == "-Inf") {
        return text[0] == '-' ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
    }
    std::istringstream in(text);
    // Keeps the point as decimal separator whatever the global locale is.
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    // The whole text has to be used up: "1.5" reaches the end, while "1.5x" stops at the "x" and
    // throws.
    if (!in || !in.eof()) {
        throw std::runtime_error("not a sample value: " + text);
    }
    return value;
}

// The port a program of the Prometheus project listens on, from its log's line
// `msg="Listening on" address=127.0.0.1:PORT`, waiting for it up to kStartLimit.
std::uint16_t ListeningPort(const TProcess& process, const char* name) {
    static const std::regex kLine(R"(msg="Listening on" address=127\.0\.0\.1:([0-9]+))");
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        // The log is read anew each round. A child that died early is not noticed before the
        // limit, but its log is then in the exception.
        const std::string log = process.Err();
        if (std::regex_search(log, match, kLine)) {
            return static_cast<std::uint16_t>(std::stoi(match[1].str()));
        }
        std::this_thread::sleep_for(kPollPause);
    }
    throw std::runtime_error(std::string(name) + " does not listen: " + process.Err());
}

// Seconds since the Unix epoch, the scale of Prometheus's timestamps, so AwaitScrape can compare
// the two; a steady clock could not serve there.
double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Checks the same fixed paths the constructor starts; PATH plays no part.
bool TPrometheusBench::Available() {
    return ::access(kExporter, X_OK) == 0 && ::access(kServer, X_OK) == 0;
}

// If a later step throws, this object's destructor does not run, but the TProcess members already
// made are destroyed and kill their children.
TPrometheusBench::TPrometheusBench(std::filesystem::path textfileFolder,
                                   std::chrono::milliseconds scrapeInterval) {
    // The textfile collector alone: the bench's own figures (CPU, disks) are not what is tested.
    m_exporter = std::make_unique<TProcess>(
        std::vector<std::string>{kExporter, "--web.listen-address=127.0.0.1:0",
                                 "--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + textfileFolder.string()},
        m_dir.File("exporter.out"), m_dir.File("exporter.err"));
    m_exporterPort = ListeningPort(*m_exporter, "prometheus-node-exporter");

    // 200 ms becomes "200ms". The timeout is set along with the interval because Prometheus
    // rejects a scrape timeout longer than its interval, and the default one is 10 s.
    const std::string interval = std::to_string(scrapeInterval.count()) + "ms";
    // AwaitScrape selects by the job name "bench", so the two must stay the same.
    const std::string config =
        m_dir.Write("prometheus.yml",
                    "global:\n  scrape_interval: " + interval + "\n  scrape_timeout: " + interval +
                        "\n  evaluation_interval: " + interval +
                        "\nscrape_configs:\n  - job_name: bench\n    static_configs:\n"
                        "      - targets: ['127.0.0.1:" +
                        std::to_string(m_exporterPort) + "']\n");
    m_server = std::make_unique<TProcess>(
        std::vector<std::string>{kServer, "--config.file=" + config,
                                 "--storage.tsdb.path=" + m_dir.File("data"),
                                 "--web.listen-address=127.0.0.1:0"},
        m_dir.File("prometheus.out"), m_dir.File("prometheus.err"));
    m_serverPort = ListeningPort(*m_server, "prometheus");
    // It listens before its storage is open; /-/ready answers 200 once it queries.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    for (;;) {
        try {
            // A refused or timed-out connection throws and counts as not ready yet, just like a
            // status other than 200.
            if (HttpGet(m_serverPort, "/-/ready").status == 200) {
                break;
            }
        } catch (const std::runtime_error&) {
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("prometheus is not ready: " + Logs());
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

TPrometheusBench::~TPrometheusBench() {
    // The server goes before the exporter it scrapes. Stop also waits, so both processes have
    // ended before the members are destroyed.
    if (m_server) {
        m_server->Stop();
    }
    if (m_exporter) {
        m_exporter->Stop();
    }
}

TSamples TPrometheusBench::Query(const std::string& expr) const {
    const THttpAnswer answer = HttpGet(m_serverPort, "/api/v1/query?query=" + UrlEncoded(expr));
    // With exceptions off, a body that is not JSON comes back as a discarded value, so the error
    // below can show the HTTP status and the body.
    const auto json = nlohmann::json::parse(answer.body, nullptr, false);
    if (json.is_discarded() || !json.contains("status")) {
        throw std::runtime_error("not Prometheus's answer (HTTP " + std::to_string(answer.status) +
                                 "): " + answer.body);
    }
    // Prometheus reports a bad expression in JSON too, with its reason under "error", so this
    // field decides and not the HTTP status.
    if (json["status"] != "success") {
        throw std::runtime_error("Prometheus refused " + expr + ": " +
                                 json.value("error", answer.body));
    }
    const auto& data = json["data"];
    TSamples samples;
    // A scalar's result is a pair of time and text: "1+1" gives [time, "2"], which becomes one
    // sample of value 2 without labels.
    if (data["resultType"] == "scalar") {
        samples.push_back({{}, ValueOf(data["result"][1].get<std::string>())});
        return samples;
    }
    if (data["resultType"] != "vector") {
        throw std::runtime_error("not a vector nor a scalar: " + answer.body);
    }
    // An expression that matches nothing gives an empty vector, hence no samples and no exception.
    for (const auto& series : data["result"]) {
        TSample sample;
        for (const auto& [name, value] : series["metric"].items()) {
            sample.labels[name] = value.get<std::string>();
        }
        sample.value = ValueOf(series["value"][1].get<std::string>());
        samples.push_back(std::move(sample));
    }
    return samples;
}

TSamples TPrometheusBench::QueryUntil(const std::string& expr,
                                      const std::function<bool(const TSamples&)>& done,
                                      std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        TSamples samples = Query(expr);
        // The condition is tested at least once, even with a limit of 0. On timeout the last
        // samples are returned without an exception, so the caller has to check them again; what
        // Query throws passes through.
        if (done(samples) || std::chrono::steady_clock::now() > deadline) {
            return samples;
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

void TPrometheusBench::AwaitScrape(std::chrono::milliseconds limit) const {
    // A scrape's samples carry the time it began; its "up" is stored with them, and is 1 when
    // the exporter answered. (timestamp() of a selector gives its sample's time, of any other
    // expression the query's.)
    const double asked = WallSeconds();
    // With asked at 1000.30, a scrape begun at 1000.25 is not enough even if it ended later, as it
    // may have read the files before the call; one begun at 1000.45 is. Without a successful
    // scrape the result is empty, which the size test catches.
    const auto fresh = [asked](const TSamples& samples) {
        return samples.size() == 1 && samples[0].value > asked;
    };
    // The right side drops out unless "up" is 1, and the left side's time goes with it. on() pairs
    // the sides without comparing labels, which suffices for the job's single target.
    const TSamples scraped =
        QueryUntil("timestamp(up{job=\"bench\"}) and on() (up{job=\"bench\"} == 1)", fresh, limit);
    if (!fresh(scraped)) {
        throw std::runtime_error("no scrape of the exporter since the call within " +
                                 std::to_string(limit.count()) + " ms: " + ToText(scraped) + "\n" +
                                 Logs());
    }
}

std::string TPrometheusBench::Logs() const {
    return "prometheus-node-exporter:\n" + ReadWholeFile(m_dir.File("exporter.err")) +
           "prometheus:\n" + ReadWholeFile(m_dir.File("prometheus.err"));
}

std::string ToText(const TSamples& samples) {
    std::vector<std::string> lines;
    for (const auto& sample : samples) {
        std::string line = "{";
        for (const auto& [name, value] : sample.labels) {
            // A size above 1 means a label already follows the brace, so a comma is due: {a="1",
            // b="2"}.
            line += (line.size() > 1 ? ", " : "") + name + "=\"" + value + "\"";
        }
        std::ostringstream number;
        number.imbue(std::locale::classic());
        // The stream's default of six significant digits applies: 1234567 comes out as
        // 1.23457e+06.
        number << sample.value;
        lines.push_back(line + "} " + number.str());
    }
    // Sorted, so the text does not depend on the order in which the samples came.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

}  // namespace lumara::test
