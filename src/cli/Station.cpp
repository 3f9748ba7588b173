#include "Station.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "Interrupt.h"
#include "Table.h"
#include "link/ComPort.h"

namespace lumara::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long a station's wait lasts at the most before it looks again whether it was asked to
// stop: the request is a flag that a signal handler sets, and wakes no wait of its own.
constexpr std::chrono::milliseconds kStopCheck{250};

// How long the ports' states stay as they are before the metrics file is written for them: a
// state that lasts less (a short run's, which the run's own write then covers) is not worth a
// write, and the write is kept off the first moments of a run. A scrape comes every 15 s or so.
constexpr std::chrono::milliseconds kStatesSteady{50};

enum class TState {
    Waiting,     // for the port to come
    Settling,    // until the settle time after its coming has passed
    Running,     // the run on it is under way
    Unplugging,  // for the port to go
};

struct TStation {
    std::string port;
    std::size_t bar = 0;
    TState state = TState::Waiting;
    Clock::time_point settled;
    std::string device;  // what the port led to when its run started (PortDevice), until it goes
    std::thread worker;
    std::atomic<bool> finished{false};
    TPortOutcome outcome;
    std::uint64_t loaded = 0;
    std::uint64_t failed = 0;
};

void PrintSessionSummary(const std::vector<std::unique_ptr<TStation>>& stations,
                         TConsole& console) {
    std::vector<std::vector<std::string>> rows{{"порт", "загружено", "с ошибкой"}};
    std::uint64_t loaded = 0;
    std::uint64_t failed = 0;
    for (const auto& s : stations) {
        rows.push_back({s->port, std::to_string(s->loaded), std::to_string(s->failed)});
        loaded += s->loaded;
        failed += s->failed;
    }
    PrintTable(rows, 1, console);
    console.Line("всего: загружено " + std::to_string(loaded) + ", с ошибкой " +
                 std::to_string(failed));
}

// Whether a station other than `s` has run on the device its port leads to now, and the device is
// still there: a link and its target in the watched folder are one device, flashed once.
bool HeldByAnother(const TStation& s, const std::vector<std::unique_ptr<TStation>>& stations) {
    const std::string device = PortDevice(s.port);
    return std::ranges::any_of(stations, [&](const auto& other) {
        return other.get() != &s && !other->device.empty() && other->device == device;
    });
}

metrics::TPortState Published(TState state) {
    switch (state) {
        case TState::Waiting:
            return metrics::TPortState::Waiting;
        case TState::Settling:
            return metrics::TPortState::Settling;
        case TState::Running:
            return metrics::TPortState::Flashing;
        case TState::Unplugging:
            return metrics::TPortState::Unplugging;
    }
    return metrics::TPortState::Waiting;
}

}  // namespace

int RunStation(const std::vector<std::string>& ports, const TStationSettings& settings,
               TPortWatch& watch, const TStationRun& run, TConsole& console,
               const TStartThread& start) {
    std::vector<std::unique_ptr<TStation>> stations;
    for (const auto& port : ports) {
        auto& s = *stations.emplace_back(std::make_unique<TStation>());
        s.port = port;
        s.bar = console.AddProgress(port);
        console.Line(port + ": ждём устройство");
    }
    std::uint64_t started = 0;
    int worst = kExitLoaded;
    auto statesChanged = Clock::now();

    // Looked at again for every port: the ports that settle in one pass start no more runs than
    // the count leaves.
    const auto counted = [&] { return settings.count > 0 && started >= settings.count; };
    for (;;) {
        const bool stopping = StopRequested() != 0;
        const auto now = Clock::now();
        auto next = now + kStopCheck;
        bool running = false;
        bool changed = false;  // then the stations are looked at again before any wait
        for (auto& station : stations) {
            TStation& s = *station;
            const TState was = s.state;
            switch (s.state) {
                case TState::Waiting:
                    if (!stopping && !counted() && watch.Present(s.port) &&
                        !HeldByAnother(s, stations)) {
                        s.state = TState::Settling;
                        s.settled = now + settings.settle;
                    }
                    break;
                case TState::Settling:
                    if (!watch.Present(s.port)) {
                        s.state = TState::Waiting;  // gone before it settled: not flashed
                    } else if (stopping || counted() || now < s.settled) {
                        // Not yet; or never, and the station ends once the runs under way have.
                    } else if (HeldByAnother(s, stations)) {
                        s.state = TState::Waiting;  // another station's run has it
                    } else {
                        ++started;
                        s.state = TState::Running;
                        s.device = PortDevice(s.port);
                        s.finished = false;
                        try {
                            s.worker = start([&run, &watch, &s] {
                                s.outcome = run(s.port, s.bar);
                                s.finished = true;
                                watch.Wake();
                            });
                        } catch (const std::system_error& error) {
                            // The runs under way end after their block in flight, as on Ctrl+C.
                            RequestStop(kStopNoThread);
                            s.outcome = TPortOutcome{s.port, kExitRunFailed,
                                                     ThreadNotStartedText(error), 0, 0};
                            console.Error(s.port + ": " + std::string(kErrorLine) +
                                          WithFullStop(s.outcome.result));
                            if (settings.metrics != nullptr) {
                                // A failed run that never opened its port.
                                settings.metrics->Metrics().RunEnded(
                                    s.port, metrics::TRunEnd::Failed, 0, 0, std::nullopt,
                                    std::chrono::system_clock::now());
                                settings.metrics->Write();
                            }
                            s.finished = true;
                        }
                    }
                    break;
                case TState::Running:
                    if (s.finished) {
                        if (s.worker.joinable()) {
                            s.worker.join();
                        }
                        const TPortOutcome& o = s.outcome;
                        (o.exitCode == kExitLoaded ? s.loaded : s.failed) += 1;
                        worst = std::max(worst, o.exitCode);
                        console.Line(s.port + ": устройство " +
                                     std::to_string(s.loaded + s.failed) + " — " + o.result + " (" +
                                     std::to_string(o.bytes) + " байт, " + Fixed(o.seconds, 2) +
                                     " с)");
                        if (settings.bell) {
                            console.Bell();
                        }
                        s.state = TState::Unplugging;
                    }
                    break;
                case TState::Unplugging:
                    if (!watch.Present(s.port)) {
                        s.state = TState::Waiting;
                        s.device.clear();
                        if (!stopping && !counted()) {
                            console.Line(s.port + ": ждём устройство");
                        }
                    }
                    break;
            }
            if (s.state != was && settings.metrics != nullptr) {
                settings.metrics->SetState(s.port, Published(s.state));
                statesChanged = now;
            }
            changed = changed || s.state != was;
            running = running || s.state == TState::Running;
            // A port that will not run now has no settle time to wake for: its wait is the
            // stop check's, or the end of a run.
            if (s.state == TState::Settling && !stopping && !counted()) {
                next = std::min(next, s.settled);
            }
        }
        if ((stopping || counted()) && !running) {
            break;
        }
        if (changed) {
            continue;
        }
        // The states once they have stayed so for a while (a run started is well under way by
        // then); until then the wait ends in time for them.
        if (settings.metrics != nullptr) {
            if (now - statesChanged >= kStatesSteady) {
                settings.metrics->WriteStates();
            } else {
                next = std::min(next, statesChanged + kStatesSteady);
            }
        }
        watch.Wait(std::chrono::ceil<std::chrono::milliseconds>(
            std::max(next - Clock::now(), Clock::duration::zero())));
    }

    if (settings.metrics != nullptr) {
        settings.metrics->WriteStates();
    }
    console.StopProgress();
    PrintSessionSummary(stations, console);
    const int stop = StopRequested();
    return stop != 0 ? stop : worst;
}

int FlashStation(const std::vector<std::string>& ports, const std::string& file,
                 const trust::TTrustedKeys& trusted, const TStationSettings& settings,
                 TConsole& console, const TRecords& records) {
    const TLoadedFirmware loaded = LoadFirmware(file, trusted, console);
    PublishFirmware(loaded, records);
    if (!loaded.firmware) {
        // No device is waited for; each port's run is counted as refused, so that the figures
        // say why the station loaded nothing. The report takes no record: no device was there.
        if (records.metrics != nullptr) {
            const TRecords counted{nullptr, records.metrics, records.labels};
            for (const auto& port : ports) {
                FlashPort(port, loaded, port + ": ", console, 0, counted);
            }
        }
        return loaded.exitCode;
    }
    std::unique_ptr<TPortWatch> watch;
    try {
        watch = WatchPorts(ports);
    } catch (const std::exception& error) {
        console.Error(WithFullStop(ErrorMessage(error)));
        return kExitRunFailed;
    }
    TStationSettings stationSettings = settings;
    stationSettings.metrics = records.metrics;
    return RunStation(
        ports, stationSettings, *watch,
        [&](const std::string& port, std::size_t bar) {
            return FlashPort(port, loaded, port + ": ", console, bar, records);
        },
        console);
}

}  // namespace lumara::cli
