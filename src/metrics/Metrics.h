#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumara::metrics {

// A label every series carries, as --label NAME=VALUE gives it.
struct TLabel {
    std::string name;
    std::string value;
};

// Names the program's own series use; a --label may not take one of them.
inline constexpr std::array<std::string_view, 7> kOwnLabelNames{
    "port", "result", "state", "le", "version", "firmware", "firmware_sha256"};

// Why `name` cannot be a label's name, as a sentence's end ("… должно …"); nothing when it can.
// Prometheus's rule: [a-zA-Z_][a-zA-Z0-9_]*, not starting with "__" (kept for Prometheus itself),
// and not one of kOwnLabelNames.
std::optional<std::string> BadLabelName(std::string_view name);

// "NAME=VALUE" as a label; the value is any UTF-8 text, also empty. Throws lumara::Exception with
// the operator's message, the rule broken in it, when NAME is not a good name, there is no "=", or
// VALUE is not UTF-8 (Prometheus would refuse the whole file).
TLabel ParseLabel(std::string_view text);

// The labels of --label, each checked (ParseLabel) and no name given twice. Throws as ParseLabel.
std::vector<TLabel> ParseLabels(const std::vector<std::string>& texts);

// A label's value as the text format writes it between its double quotes: \ as \\, " as \", a
// line feed as \n; UTF-8 as it is, and every byte that is not UTF-8 (a file name in another
// encoding) as U+FFFD, one for each maximal ill-formed part, as the report's JSON writes it.
std::string EscapeLabelValue(std::string_view value);

// How a run ended, as the label value of lumara_runs_total{result}: one stable snake_case word
// each (the production-line guide lists them).
enum class TRunEnd {
    Loaded,            // loaded: the device holds the whole image
    Silent,            // silent: no reply came for a block
    Stalled,           // stalled: the device stopped taking a block
    Rejected,          // rejected: a block was rejected 12 times in a row
    TooSlow,           // too_slow: the device took a block far slower than the line
    PortUnavailable,   // port_unavailable: the port could not be opened or its DTR/RTS raised
    PortLost,          // port_lost: the port failed during the upload (a device pulled out)
    FileRefused,       // file_refused: the firmware file cannot be read or is not a firmware
    SignatureRefused,  // signature_refused: the file's signature was not good enough
    Stopped,           // stopped: Ctrl+C, SIGTERM, SIGHUP, a closed stdout
    Failed,            // failed: any other failure (a port's thread that could not start, and the
                       // runs it stopped, among them)
};
inline constexpr std::size_t kRunEndCount = 11;
std::string_view RunEndName(TRunEnd end);

// Where a station's port is, as lumara_port_state{state} says it.
enum class TPortState {
    Waiting,     // waiting: for a device to be plugged in
    Settling,    // settling: plugged in, its settle time not yet over
    Flashing,    // flashing: the run is under way
    Unplugging,  // unplugging: done, waiting for the device to be pulled out
};
inline constexpr std::size_t kPortStateCount = 4;
std::string_view PortStateName(TPortState state);

// Upper bounds of lumara_run_duration_seconds's buckets, in seconds: runs of a second to an hour.
inline constexpr std::array<double, 13> kDurationBuckets{1,   2,   5,   10,   20,   30,  60,
                                                         120, 300, 600, 1200, 1800, 3600};

// What lumara_station_info says of the program.
struct TStationInfo {
    std::string version;
    std::string firmware;        // the firmware file's path as opened
    std::string firmwareSha256;  // empty until the file has been read whole
};

// The figures of one lumara-flash process, from its start: counters begin at 0. Every port named
// has all its series from the start (each result's counter at 0), so that a rate over them has a
// beginning. Safe from several threads.
class TMetrics {
public:
    // `stationPorts`: whether the ports have a station's states (lumara_port_state).
    TMetrics(std::vector<std::string> ports, std::vector<TLabel> labels, TStationInfo info,
             bool stationPorts, std::chrono::system_clock::time_point start);
    TMetrics(TMetrics&& other) noexcept;

    void SetFirmwareSha256(const std::string& sha256);
    // A run on `port` ended: `sent` bytes of blocks put on the line (resends included), `resends`
    // blocks sent again, `seconds` of the whole run from the port's opening to its closing, ended
    // at `end`. A run that never opened its port (its file refused, stopped before it began, its
    // thread not started) has no `seconds`: it is counted, and not in the duration histogram.
    void RunEnded(const std::string& port, TRunEnd result, std::uint64_t sent,
                  std::uint64_t resends, std::optional<double> seconds,
                  std::chrono::system_clock::time_point end);
    // Whether the port's state changed.
    bool SetState(const std::string& port, TPortState state);

    // The whole file in the text exposition format, version 0.0.4.
    std::string Text() const;

private:
    struct TPort {
        std::string name;
        std::array<std::uint64_t, kRunEndCount> runs{};
        std::array<std::optional<double>, kRunEndCount> lastRun{};  // Unix time, seconds
        std::uint64_t sent = 0;
        std::uint64_t resends = 0;
        std::array<std::uint64_t, kDurationBuckets.size()> buckets{};  // each bucket's own runs
        std::uint64_t durationCount = 0;
        double durationSum = 0;
        TPortState state = TPortState::Waiting;
    };
    TPort& Port(const std::string& name);

    mutable std::mutex m_mutex;
    std::vector<TPort> m_ports;
    std::vector<TLabel> m_labels;
    TStationInfo m_info;
    bool m_stationPorts;
    double m_start;
};

}  // namespace lumara::metrics
