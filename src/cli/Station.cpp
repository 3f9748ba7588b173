#include "Station.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "Interrupt.h"

namespace lumara::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long a station's wait lasts at the most before it looks again whether it was asked to
// stop: the request is a flag that a signal handler sets, and wakes no wait of its own.
constexpr std::chrono::milliseconds kStopCheck{250};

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

    for (;;) {
        const bool stopping = StopRequested() != 0;
        const bool counted = settings.count > 0 && started >= settings.count;
        const auto now = Clock::now();
        auto next = now + kStopCheck;
        bool running = false;
        bool changed = false;  // then the stations are looked at again before any wait
        for (auto& station : stations) {
            TStation& s = *station;
            const TState was = s.state;
            switch (s.state) {
                case TState::Waiting:
                    if (!stopping && !counted && watch.Present(s.port)) {
                        s.state = TState::Settling;
                        s.settled = now + settings.settle;
                    }
                    break;
                case TState::Settling:
                    if (!watch.Present(s.port)) {
                        s.state = TState::Waiting;  // gone before it settled: not flashed
                    } else if (!stopping && !counted && now >= s.settled) {
                        ++started;
                        s.state = TState::Running;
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
                        if (!stopping && !counted) {
                            console.Line(s.port + ": ждём устройство");
                        }
                    }
                    break;
            }
            changed = changed || s.state != was;
            running = running || s.state == TState::Running;
            if (s.state == TState::Settling) {
                next = std::min(next, s.settled);
            }
        }
        if ((stopping || counted) && !running) {
            break;
        }
        if (changed) {
            continue;
        }
        watch.Wait(std::chrono::ceil<std::chrono::milliseconds>(
            std::max(next - Clock::now(), Clock::duration::zero())));
    }

    console.StopProgress();
    PrintSessionSummary(stations, console);
    const int stop = StopRequested();
    return stop != 0 ? stop : worst;
}

int FlashStation(const std::vector<std::string>& ports, const std::string& file,
                 const TStationSettings& settings, TConsole& console, TReportFile* report) {
    const TLoadedFirmware loaded = LoadFirmware(file, console);
    if (!loaded.firmware) {
        return loaded.exitCode;
    }
    std::unique_ptr<TPortWatch> watch;
    try {
        watch = WatchPorts(ports);
    } catch (const std::exception& error) {
        console.Error(WithFullStop(ErrorMessage(error)));
        return kExitRunFailed;
    }
    return RunStation(
        ports, settings, *watch,
        [&](const std::string& port, std::size_t bar) {
            return FlashPort(port, loaded, port + ": ", console, bar, report);
        },
        console);
}

}  // namespace lumara::cli
