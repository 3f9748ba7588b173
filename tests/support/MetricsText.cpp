/*
 * Reads samples out of the text exposition format and looks them up by name and labels.
 * ParseMetricsText moves one index, `at`, along each line, over the name, the optional label block
 * and the space before the value, and a departure from that shape ends in Bad, which throws with
 * the whole line. The lookups work on the parsed vector: MetricValue filters through MetricSamples
 * and then insists on at most one match. No state is kept between calls.
 */
#include "MetricsText.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace lumara::test {
namespace {

// Does not return, so the parser's code after a call may rely on the tested condition, such as
// `at` being inside the line.
[[noreturn]] void Bad(const std::string& line, const std::string& why) {
    throw std::runtime_error("not a sample (" + why + "): " + line);
}

bool NameChar(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (!first && c >= '0' && c <= '9');
}

}  // namespace

std::vector<TMetricSample> ParseMetricsText(const std::string& text) {
    std::vector<TMetricSample> samples;
    // getline would hand over a last line cut short as if it were whole: "x 12" left of "x 123"
    // would parse. An empty text passes and gives no samples.
    if (!text.empty() && text.back() != '\n') {
        throw std::runtime_error("the text does not end with a line feed");
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        TMetricSample sample;
        std::size_t at = 0;
        while (at < line.size() && NameChar(line[at], at == 0)) {
            ++at;
        }
        sample.name = line.substr(0, at);
        if (sample.name.empty()) {
            Bad(line, "no name");
        }
        if (at < line.size() && line[at] == '{') {
            ++at;
            // One name="value" pair a turn, with the comma after it if there is one, so "{}" gives
            // no labels.
            while (at < line.size() && line[at] != '}') {
                const std::size_t nameStart = at;
                while (at < line.size() && NameChar(line[at], at == nameStart)) {
                    ++at;
                }
                const std::string labelName = line.substr(nameStart, at - nameStart);
                // `at` is at most line.size() here, so compare does not throw; at the line's end
                // it sees a shorter piece, which differs.
                if (labelName.empty() || line.compare(at, 2, "=\"") != 0) {
                    Bad(line, "a label without =\"");
                }
                at += 2;
                std::string value;
                // Leaves `at` on the closing quote. An escape takes two characters in one turn, so
                // the quote in a\"b is part of the value, not its end.
                for (;; ++at) {
                    if (at >= line.size()) {
                        Bad(line, "a value without its closing quote");
                    }
                    if (line[at] == '"') {
                        break;
                    }
                    if (line[at] == '\\') {
                        ++at;
                        if (at >= line.size()) {
                            Bad(line, "an escape at the end");
                        }
                        const char c = line[at];
                        if (c == 'n') {
                            value += '\n';
                        } else if (c == '\\' || c == '"') {
                            value += c;
                        } else {
                            Bad(line, "an unknown escape");
                        }
                    } else {
                        value += line[at];
                    }
                }
                ++at;  // the closing quote
                if (!sample.labels.emplace(labelName, value).second) {
                    Bad(line, "a label given twice");
                }
                if (at < line.size() && line[at] == ',') {
                    ++at;
                }
            }
            if (at >= line.size()) {
                Bad(line, "labels without their closing brace");
            }
            ++at;
        }
        if (at >= line.size() || line[at] != ' ') {
            Bad(line, "no value");
        }
        // The value is the whole rest of the line: a timestamp after it stops strtod at the blank,
        // and the line is refused.
        const std::string value = line.substr(at + 1);
        if (value == "+Inf") {
            sample.value = HUGE_VAL;
        } else {
            char* end = nullptr;
            sample.value = std::strtod(value.c_str(), &end);
            // An empty value needs its own test, since strtod then leaves `end` on the terminator,
            // as after a good number.
            if (value.empty() || *end != '\0') {
                Bad(line, "a value that is not a number");
            }
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

std::vector<TMetricSample> MetricSamples(const std::vector<TMetricSample>& samples,
                                         const std::string& name,
                                         const std::map<std::string, std::string>& labels) {
    std::vector<TMetricSample> found;
    for (const auto& sample : samples) {
        if (sample.name != name) {
            continue;
        }
        // Stays true when `labels` is empty, so the name alone decides; labels of the sample that
        // the caller did not name do not matter.
        bool match = true;
        for (const auto& [label, value] : labels) {
            const auto it = sample.labels.find(label);
            match = match && it != sample.labels.end() && it->second == value;
        }
        if (match) {
            found.push_back(sample);
        }
    }
    return found;
}

std::optional<double> MetricValue(const std::vector<TMetricSample>& samples,
                                  const std::string& name,
                                  const std::map<std::string, std::string>& labels) {
    const auto found = MetricSamples(samples, name, labels);
    // Several matches mean that the caller's labels are too few to single one out; taking the
    // first would hide that.
    if (found.size() > 1) {
        throw std::runtime_error(std::to_string(found.size()) + " samples of " + name);
    }
    return found.empty() ? std::nullopt : std::optional<double>(found[0].value);
}

}  // namespace lumara::test
