#include "Metrics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "Exception.h"

namespace lumara::metrics {
namespace {

constexpr std::string_view kNameRule =
    "имя метки — латинские буквы, цифры и «_», не с цифры ([a-zA-Z_][a-zA-Z0-9_]*)";

bool NameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool NameChar(char c) {
    return NameStart(c) || (c >= '0' && c <= '9');
}

// The length of the well-formed UTF-8 sequence at `text`'s start (1 to 4), or 0 when it does not
// start with one; then `*bad` is the length of its maximal ill-formed part (at least 1), which
// becomes one U+FFFD.
std::size_t Utf8Sequence(std::string_view text, std::size_t* bad) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    }
    std::size_t k = 1;
    for (; k < length && k < text.size(); ++k) {
        const unsigned char c = byte(k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            break;
        }
    }
    if (length != 0 && k == length) {
        return length;
    }
    *bad = k;
    return 0;
}

bool IsUtf8(std::string_view text) {
    std::size_t bad = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Sequence(text.substr(at), &bad);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

// The shortest of 15 to 17 significant digits that reads back as the same number. (Not
// std::to_chars: on Windows its floating-point code would bring in an import that Windows 7's
// C runtime does not have.)
std::string Number(double value) {
    char text[40];
    for (int digits = 15;; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (digits == 17 || std::strtod(text, nullptr) == value) {
            return text;
        }
    }
}

// Unix time to the millisecond, as the report's records give it.
double UnixSeconds(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch());
    return static_cast<double>(ms.count()) / 1000;
}

// The text of one sample: NAME{labels} VALUE.
class TSeriesWriter {
public:
    TSeriesWriter(std::string& out, const std::vector<TLabel>& common)
        : m_out(out), m_common(common) {}

    void Family(std::string_view name, std::string_view type, std::string_view help) {
        m_out.append("# HELP ").append(name).append(" ").append(help).append("\n");
        m_out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    }
    void Sample(std::string_view name,
                std::initializer_list<std::pair<std::string_view, std::string_view>> own,
                std::string_view value) {
        m_out.append(name);
        char separator = '{';
        const auto label = [&](std::string_view labelName, std::string_view labelValue) {
            m_out.push_back(separator);
            separator = ',';
            m_out.append(labelName).append("=\"").append(EscapeLabelValue(labelValue)).append("\"");
        };
        for (const auto& [labelName, labelValue] : own) {
            label(labelName, labelValue);
        }
        for (const auto& common : m_common) {
            label(common.name, common.value);
        }
        if (separator == ',') {
            m_out.push_back('}');
        }
        m_out.append(" ").append(value).append("\n");
    }

private:
    std::string& m_out;
    const std::vector<TLabel>& m_common;
};

}  // namespace

std::optional<std::string> BadLabelName(std::string_view name) {
    if (name.empty() || !NameStart(name.front()) || !std::ranges::all_of(name, NameChar)) {
        return std::string(kNameRule);
    }
    if (name.starts_with("__")) {
        return std::string("имена, начинающиеся с «__», оставлены самому Prometheus");
    }
    if (std::ranges::find(kOwnLabelNames, name) != kOwnLabelNames.end()) {
        std::string own;
        for (const auto ours : kOwnLabelNames) {
            own.append(own.empty() ? "" : ", ").append(ours);
        }
        return "эти имена у lumara-flash свои: " + own;
    }
    return std::nullopt;
}

TLabel ParseLabel(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        throw Exception("Метка «" + std::string(text) + "» не вида ИМЯ=ЗНАЧЕНИЕ");
    }
    TLabel label{std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
    if (const auto bad = BadLabelName(label.name)) {
        throw Exception("Метка «" + std::string(text) + "»: " + *bad);
    }
    if (!IsUtf8(label.value)) {
        // Prometheus takes label values in UTF-8 alone: one other byte and the whole file is
        // refused.
        throw Exception("Метка " + label.name +
                        ": значение не в UTF-8, а Prometheus принимает значения меток только в "
                        "UTF-8");
    }
    return label;
}

std::vector<TLabel> ParseLabels(const std::vector<std::string>& texts) {
    std::vector<TLabel> labels;
    std::set<std::string> names;
    for (const auto& text : texts) {
        TLabel label = ParseLabel(text);
        if (!names.insert(label.name).second) {
            throw Exception("Метка " + label.name +
                            " указана дважды: у каждой метки одно значение");
        }
        labels.push_back(std::move(label));
    }
    return labels;
}

std::string EscapeLabelValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    std::size_t bad = 0;
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t length = Utf8Sequence(value.substr(at), &bad);
        if (length == 0) {
            escaped += "\xEF\xBF\xBD";  // U+FFFD
            at += bad;
            continue;
        }
        if (length > 1) {
            escaped.append(value.substr(at, length));
            at += length;
            continue;
        }
        const char c = value[at++];
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '\n':
                escaped += "\\n";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string_view RunEndName(TRunEnd end) {
    switch (end) {
        case TRunEnd::Loaded:
            return "loaded";
        case TRunEnd::Silent:
            return "silent";
        case TRunEnd::Stalled:
            return "stalled";
        case TRunEnd::Rejected:
            return "rejected";
        case TRunEnd::TooSlow:
            return "too_slow";
        case TRunEnd::PortUnavailable:
            return "port_unavailable";
        case TRunEnd::PortLost:
            return "port_lost";
        case TRunEnd::FileRefused:
            return "file_refused";
        case TRunEnd::SignatureRefused:
            return "signature_refused";
        case TRunEnd::Stopped:
            return "stopped";
        case TRunEnd::Failed:
            return "failed";
    }
    return "failed";
}

std::string_view PortStateName(TPortState state) {
    switch (state) {
        case TPortState::Waiting:
            return "waiting";
        case TPortState::Settling:
            return "settling";
        case TPortState::Flashing:
            return "flashing";
        case TPortState::Unplugging:
            return "unplugging";
    }
    return "waiting";
}

TMetrics::TMetrics(std::vector<std::string> ports, std::vector<TLabel> labels, TStationInfo info,
                   bool stationPorts, std::chrono::system_clock::time_point start)
    : m_labels(std::move(labels)),
      m_info(std::move(info)),
      m_stationPorts(stationPorts),
      m_start(UnixSeconds(start)) {
    for (auto& port : ports) {
        m_ports.push_back(TPort{});
        m_ports.back().name = std::move(port);
    }
}

TMetrics::TMetrics(TMetrics&& other) noexcept
    : m_ports(std::move(other.m_ports)),
      m_labels(std::move(other.m_labels)),
      m_info(std::move(other.m_info)),
      m_stationPorts(other.m_stationPorts),
      m_start(other.m_start) {}

TMetrics::TPort& TMetrics::Port(const std::string& name) {
    const auto found = std::ranges::find(m_ports, name, &TPort::name);
    if (found != m_ports.end()) {
        return *found;
    }
    m_ports.push_back(TPort{});
    m_ports.back().name = name;
    return m_ports.back();
}

void TMetrics::SetFirmwareSha256(const std::string& sha256) {
    std::lock_guard lock(m_mutex);
    m_info.firmwareSha256 = sha256;
}

void TMetrics::RunEnded(const std::string& port, TRunEnd result, std::uint64_t sent,
                        std::uint64_t resends, std::optional<double> seconds,
                        std::chrono::system_clock::time_point end) {
    std::lock_guard lock(m_mutex);
    TPort& p = Port(port);
    const auto k = static_cast<std::size_t>(result);
    ++p.runs[k];
    p.lastRun[k] = UnixSeconds(end);
    p.sent += sent;
    p.resends += resends;
    if (!seconds) {
        return;  // the port never opened
    }
    const auto bucket = std::ranges::lower_bound(kDurationBuckets, *seconds);
    if (bucket != kDurationBuckets.end()) {
        ++p.buckets[static_cast<std::size_t>(bucket - kDurationBuckets.begin())];
    }
    ++p.durationCount;
    p.durationSum += *seconds;
}

bool TMetrics::SetState(const std::string& port, TPortState state) {
    std::lock_guard lock(m_mutex);
    TPort& p = Port(port);
    const bool changed = p.state != state;
    p.state = state;
    return changed;
}

std::string TMetrics::Text() const {
    std::lock_guard lock(m_mutex);
    std::string out;
    TSeriesWriter w(out, m_labels);

    w.Family("lumara_start_time_seconds", "gauge",
             "When this lumara-flash started, Unix time; its counters start from 0 then.");
    w.Sample("lumara_start_time_seconds", {}, Number(m_start));

    w.Family("lumara_station_info", "gauge",
             "The program's version and the firmware file it loads; always 1.");
    w.Sample("lumara_station_info",
             {{"version", m_info.version},
              {"firmware", m_info.firmware},
              {"firmware_sha256", m_info.firmwareSha256}},
             "1");

    w.Family("lumara_runs_total", "counter", "Update runs ended, by port and result.");
    for (const auto& p : m_ports) {
        for (std::size_t k = 0; k < kRunEndCount; ++k) {
            w.Sample("lumara_runs_total",
                     {{"port", p.name}, {"result", RunEndName(static_cast<TRunEnd>(k))}},
                     std::to_string(p.runs[k]));
        }
    }

    w.Family("lumara_bytes_sent_total", "counter",
             "Bytes of blocks put on the line, each send of a block counted whole.");
    for (const auto& p : m_ports) {
        w.Sample("lumara_bytes_sent_total", {{"port", p.name}}, std::to_string(p.sent));
    }

    w.Family("lumara_block_resends_total", "counter",
             "Blocks sent again after the device rejected them.");
    for (const auto& p : m_ports) {
        w.Sample("lumara_block_resends_total", {{"port", p.name}}, std::to_string(p.resends));
    }

    w.Family("lumara_run_duration_seconds", "histogram", "How long whole update runs took.");
    for (const auto& p : m_ports) {
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kDurationBuckets.size(); ++b) {
            cumulative += p.buckets[b];
            w.Sample("lumara_run_duration_seconds_bucket",
                     {{"port", p.name}, {"le", Number(kDurationBuckets[b])}},
                     std::to_string(cumulative));
        }
        w.Sample("lumara_run_duration_seconds_bucket", {{"port", p.name}, {"le", "+Inf"}},
                 std::to_string(p.durationCount));
        w.Sample("lumara_run_duration_seconds_sum", {{"port", p.name}}, Number(p.durationSum));
        w.Sample("lumara_run_duration_seconds_count", {{"port", p.name}},
                 std::to_string(p.durationCount));
    }

    w.Family("lumara_last_run_timestamp_seconds", "gauge",
             "When the last run of each result on the port ended, Unix time.");
    for (const auto& p : m_ports) {
        for (std::size_t k = 0; k < kRunEndCount; ++k) {
            if (p.lastRun[k]) {
                w.Sample("lumara_last_run_timestamp_seconds",
                         {{"port", p.name}, {"result", RunEndName(static_cast<TRunEnd>(k))}},
                         Number(*p.lastRun[k]));
            }
        }
    }

    if (m_stationPorts) {
        w.Family("lumara_port_state", "gauge",
                 "Where the station's port is: 1 for its state now, 0 for the others.");
        for (const auto& p : m_ports) {
            for (std::size_t s = 0; s < kPortStateCount; ++s) {
                const auto state = static_cast<TPortState>(s);
                w.Sample("lumara_port_state", {{"port", p.name}, {"state", PortStateName(state)}},
                         p.state == state ? "1" : "0");
            }
        }
    }
    return out;
}

}  // namespace lumara::metrics
