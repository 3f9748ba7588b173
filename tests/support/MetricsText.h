#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumara::test {

// One sample of a file in Prometheus's text exposition format.
struct TMetricSample {
    std::string name;
    std::map<std::string, std::string> labels;  // values unescaped
    double value = 0;
};

// The samples of a text in the exposition format, comment lines left out. Throws
// std::runtime_error naming the line when a line is not a sample (a file cut short, say).
std::vector<TMetricSample> ParseMetricsText(const std::string& text);

// The value of the one sample named `name` whose labels include `labels`; nothing when there is
// none. Throws std::runtime_error when there are several.
std::optional<double> MetricValue(const std::vector<TMetricSample>& samples,
                                  const std::string& name,
                                  const std::map<std::string, std::string>& labels = {});

// The samples named `name` whose labels include `labels`.
std::vector<TMetricSample> MetricSamples(const std::vector<TMetricSample>& samples,
                                         const std::string& name,
                                         const std::map<std::string, std::string>& labels = {});

// POSIX: Debian's `promtool check metrics` on the file: its exit status and what it said (empty
// when the file has no fault).
struct TPromtoolVerdict {
    int status = -1;
    std::string said;
};
TPromtoolVerdict PromtoolCheck(const std::string& file);

}  // namespace lumara::test
