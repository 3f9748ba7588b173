#include "Flash.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include "ConsoleView.h"
#include "CountingLink.h"
#include "Interrupt.h"
#include "OSErrorText.h"
#include "Sha256.h"
#include "Table.h"
#include "Terminal.h"
#include "TextWidth.h"
#include "UpdateRun.h"
#include "link/BlockTransfer.h"
#include "link/ComPort.h"
#include "link/LinkWrapper.h"
#include "link/net/NetPort.h"

namespace lumara::cli {
namespace {

using Clock = std::chrono::steady_clock;

// A port's run with what its report record says beyond the outcome.
struct TPortRun {
    TPortOutcome outcome;
    std::chrono::system_clock::time_point start;
    TRunResultKind kind = TRunResultKind::Failed;
    std::optional<std::string> error;
    std::uint64_t sent = 0;
    std::uint64_t resends = 0;
    std::optional<TBlockInFlight> inFlight;
    bool opened = false;  // the run opened its port
};

// The metrics' result of a run that ended on the stop request `stop`: a port's thread that could
// not start is no operator's request, and the runs it stops count as failed.
metrics::TRunEnd StopEnd(int stop) {
    return stop == kStopNoThread ? metrics::TRunEnd::Failed : metrics::TRunEnd::Stopped;
}

// The metrics' result of a run that failed: a stop, else how its last block's send ended.
metrics::TRunEnd FailureOf(bool interrupted, TCountingLink::TSendEnd lastSend) {
    using End = TCountingLink::TSendEnd;
    if (interrupted) {
        return StopEnd(StopRequested());
    }
    switch (lastSend) {
        case End::Silent:
            return metrics::TRunEnd::Silent;
        case End::Stopped:
            return metrics::TRunEnd::Stalled;
        case End::TooSlow:
            return metrics::TRunEnd::TooSlow;
        case End::Rejected:
            return metrics::TRunEnd::Rejected;  // the last of its sends
        case End::PortFailed:
            return metrics::TRunEnd::PortLost;
        case End::None:
        case End::Accepted:
            break;
    }
    return metrics::TRunEnd::Failed;
}

// One port's run; `firmware` is null when the run reads the file itself.
TPortRun RunPort(const std::string& port, const std::string& file, const TCheckedFirmware* firmware,
                 const trust::TTrustedKeys& trusted, const std::string& prefix, TConsole& console,
                 std::size_t bar) {
    TPortRun run;
    TPortOutcome& outcome = run.outcome;
    outcome.port = port;
    run.start = std::chrono::system_clock::now();
    if (const int stop = StopRequested(); stop != 0) {
        // Asked to stop before this port's run began: its port is not even opened.
        outcome.exitCode = stop;
        outcome.result = EInterrupted(stop).Message();
        outcome.end = StopEnd(stop);
        run.error = outcome.result;
        console.Error(prefix + WithFullStop(outcome.result));
        return run;
    }
    TConsoleView view(console, file, prefix, bar);
    const auto start = Clock::now();
    const auto link = MakeFixedPort(port);
    TCountingLink counted(*link);
    try {
        const TRunResult result = firmware != nullptr ? RunUpdate(counted, view, *firmware)
                                                      : RunUpdate(counted, view, trusted);
        outcome.exitCode = result.Loaded()      ? kExitLoaded
                           : view.Interrupted() ? StopRequested()
                                                : kExitRunFailed;
        outcome.result = result.Loaded() ? std::string(kDoneLine) : result.error;
        run.kind = result.Loaded() ? TRunResultKind::Loaded : TRunResultKind::Failed;
        outcome.end = result.Loaded() ? metrics::TRunEnd::Loaded
                                      : FailureOf(view.Interrupted(), counted.LastEnd());
        if (!result.Loaded()) {
            run.error = result.error;
        }
    } catch (const std::exception& error) {
        outcome.exitCode = kExitPortFailed;
        outcome.result = WithFullStop(ErrorMessage(error));
        run.kind = TRunResultKind::Port;
        outcome.end = metrics::TRunEnd::PortUnavailable;
        run.error = ErrorMessage(error);
        console.Error(prefix + outcome.result);
    }
    console.Finish(bar);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.bytes = view.Position();
    run.opened = counted.Opened();
    run.sent = counted.Sent();
    run.resends = counted.Resends();
    if (const auto length = counted.InFlight(); length && run.kind == TRunResultKind::Failed) {
        run.inFlight = TBlockInFlight{view.Accepted() + 1, view.Position(), *length};
    }
    return run;
}

// Appends the run's record to the report; on a failure says so on stderr and makes the run's exit
// code kExitReportFailed.
void Record(TPortRun& run, const TAdapterInfo& adapter, const TFileFacts& facts,
            const TRecords& records, TConsole& console) {
    if (records.report == nullptr) {
        return;
    }
    TRunRecord record;
    record.start = run.start;
    record.seconds = run.outcome.seconds;
    record.host = HostName();
    record.version = LUMARA_VERSION;
    record.port = run.outcome.port;
    record.adapter = adapter;
    record.file = facts;
    record.sent = run.sent;
    record.resends = run.resends;
    record.result = run.kind;
    record.exit = run.outcome.exitCode;
    record.error = run.error;
    record.inFlight = run.inFlight;
    for (const auto& label : records.labels) {
        record.labels.emplace_back(label.name, label.value);
    }
    try {
        records.report->Append(RecordLine(record));
    } catch (const std::exception& error) {
        console.Error(WithFullStop(ErrorMessage(error)));
        run.outcome.exitCode = kExitReportFailed;
    }
}

// Counts the run in the metrics and writes their file.
void Count(const TPortRun& run, const TRecords& records) {
    if (records.metrics == nullptr) {
        return;
    }
    records.metrics->Metrics().RunEnded(
        run.outcome.port, run.outcome.end, run.sent, run.resends,
        run.opened ? std::optional<double>(run.outcome.seconds) : std::nullopt,
        std::chrono::system_clock::now());
    records.metrics->Write();
}

// A port whose run could not even start: its error line, and its record as a failed run.
TPortOutcome NotStarted(const std::string& port, const std::string& error,
                        const std::string& prefix, const TLoadedFirmware& loaded, TConsole& console,
                        const TRecords& records) {
    TPortRun run;
    run.outcome.port = port;
    run.outcome.exitCode = kExitRunFailed;
    run.outcome.result = error;
    run.start = std::chrono::system_clock::now();
    run.error = error;
    console.Error(prefix + std::string(kErrorLine) + WithFullStop(error));
    if (records.report != nullptr) {
        Record(run, DescribeAdapter(port), loaded.facts, records, console);
    }
    Count(run, records);
    return run.outcome;
}

}  // namespace

namespace {

void PrintSummary(const std::vector<TPortOutcome>& outcomes, TConsole& console) {
    std::vector<std::vector<std::string>> rows{{"порт", "результат", "байт", "с", "байт/с"}};
    for (const auto& o : outcomes) {
        // A port that was never opened has zero seconds, and its rate is shown as 0 instead of
        // dividing by zero.
        const double rate = o.seconds > 0 ? static_cast<double>(o.bytes) / o.seconds : 0.0;
        rows.push_back(
            {o.port, o.result, std::to_string(o.bytes), Fixed(o.seconds, 2), Fixed(rate, 0)});
    }
    // The header is an ordinary row, so it counts towards the widths. Port and result are
    // left-aligned, the three numbers right-aligned.
    PrintTable(rows, 2, console);
}

}  // namespace

TPortOutcome FlashPort(const std::string& port, const TLoadedFirmware& loaded,
                       const std::string& prefix, TConsole& console, std::size_t bar,
                       const TRecords& records) {
    const TAdapterInfo adapter = records.report != nullptr ? DescribeAdapter(port) : TAdapterInfo{};
    TPortRun run;
    if (loaded.firmware) {
        run = RunPort(port, loaded.firmware->fileName, &*loaded.firmware, {}, prefix, console, bar);
    } else {
        run.outcome.port = port;
        run.outcome.exitCode = loaded.exitCode;
        run.outcome.result = loaded.error;
        run.outcome.end = loaded.end;
        run.start = std::chrono::system_clock::now();
        run.error = loaded.error;
    }
    Record(run, adapter, loaded.facts, records, console);
    Count(run, records);
    return run.outcome;
}

void PublishFirmware(const TLoadedFirmware& loaded, const TRecords& records) {
    if (records.metrics != nullptr && loaded.facts.sha256) {
        records.metrics->Metrics().SetFirmwareSha256(*loaded.facts.sha256);
        records.metrics->Write();
    }
}

std::thread StartThread(std::function<void()> body) {
    // std::thread throws std::system_error when the system cannot start one. It is passed on,
    // because FlashPorts catches exactly that type from its starter.
    return std::thread(std::move(body));
}

std::string ThreadNotStartedText(const std::system_error& error) {
    return "не удалось запустить поток порта: " + TrimSystemText(error.code().message());
}

int FlashPorts(const std::vector<std::string>& ports, const std::string& file,
               const trust::TTrustedKeys& trusted, TConsole& console, const TRecords& records,
               const TStartThread& start) {
    if (ports.size() == 1 && records.report == nullptr && records.metrics == nullptr) {
        const TPortOutcome outcome =
            RunPort(ports[0], file, nullptr, trusted, "", console, console.AddProgress(ports[0]))
                .outcome;
        console.StopProgress();
        return outcome.exitCode;
    }

    const TLoadedFirmware loaded = LoadFirmware(file, trusted, console);
    PublishFirmware(loaded, records);
    if (!loaded.firmware) {
        int code = loaded.exitCode;
        for (const auto& port : ports) {
            if (records.report != nullptr || records.metrics != nullptr) {
                code = std::max(code, FlashPort(port, loaded, "", console, 0, records).exitCode);
            }
        }
        return code;
    }

    std::vector<TPortOutcome> outcomes(ports.size());
    std::vector<std::size_t> bars;
    for (const auto& port : ports) {
        bars.push_back(console.AddProgress(port));
    }
    const bool several = ports.size() > 1;
    const auto prefixOf = [&](std::size_t k) { return several ? ports[k] + ": " : std::string(); };
    std::vector<std::thread> threads;
    std::size_t started = 0;
    for (; started < ports.size(); ++started) {
        const std::size_t k = started;
        try {
            threads.push_back(start([&, k] {
                outcomes[k] = FlashPort(ports[k], loaded, prefixOf(k), console, bars[k], records);
            }));
        } catch (const std::system_error& error) {
            // The runs under way end after their block in flight and close their ports.
            RequestStop(kStopNoThread);
            outcomes[k] = NotStarted(ports[k], ThreadNotStartedText(error), prefixOf(k), loaded,
                                     console, records);
            ++started;
            break;
        }
    }
    // The ports after it are not opened: asked to stop, their runs end before they begin.
    for (std::size_t k = started; k < ports.size(); ++k) {
        outcomes[k] = FlashPort(ports[k], loaded, prefixOf(k), console, bars[k], records);
    }
    for (auto& t : threads) {
        t.join();
    }
    console.StopProgress();
    if (several) {
        PrintSummary(outcomes, console);
    }
    int code = kExitLoaded;
    for (const auto& o : outcomes) {
        code = std::max(code, o.exitCode);
    }
    return code;
}

int CheckFile(const std::string& file, const trust::TTrustedKeys& trusted, TConsole& console) {
    const TLoadedFirmware loaded = LoadFirmware(file, trusted, console);
    const auto& firmware = loaded.firmware;
    if (!firmware) {
        return loaded.exitCode;
    }
    console.Line(FileOpenedLine(file, firmware->charCount));
    const TFirmwareImage& image = *firmware->image;

    // One walk along the chain for the columns' widths and the totals, another to print it: the
    // table is never held whole.
    std::uint64_t blocks = 0;
    std::uint64_t lastOffset = 0;
    std::uint64_t longest = 2;
    std::uint64_t lineBytes = 0;
    for (const TBlock& block : Blocks(image)) {
        ++blocks;
        lastOffset = block.offset;
        longest = std::max<std::uint64_t>(longest, block.bytes.size());
        lineBytes += block.bytes.size() + 1;  // the block and its reply byte
    }
    const std::array<std::string_view, 4> header{"блок", "смещение", "длина L", "всего"};
    const std::array<std::uint64_t, 4> largest{blocks, lastOffset, longest - 2, longest};
    std::vector<std::size_t> widths;
    for (std::size_t c = 0; c < header.size(); ++c) {
        widths.push_back(std::max(DisplayWidth(header[c]), Digits(largest[c])));
    }
    const TTableLayout layout(std::move(widths), 0);

    std::string line;
    layout.Format(header, line);
    console.Line(line);
    std::array<std::array<char, 24>, 4> digits;
    std::array<std::string_view, 4> cells;
    std::uint64_t number = 0;
    for (const TBlock& block : Blocks(image)) {
        if (const int stop = StopRequested(); stop != 0) {
            return stop;  // interrupted, or nobody reads the table any more
        }
        const std::array<std::uint64_t, 4> values{++number, block.offset, block.PayloadLength(),
                                                  block.bytes.size()};
        for (std::size_t c = 0; c < values.size(); ++c) {
            char* const begin = digits[c].data();
            const auto end = std::to_chars(begin, begin + digits[c].size(), values[c]).ptr;
            cells[c] = std::string_view(begin, static_cast<std::size_t>(end - begin));
        }
        layout.Format(cells, line);
        console.Line(line);
    }
    // 8N1: ten bits on the line for every byte.
    const double seconds = static_cast<double>(lineBytes) * 10.0 / kBaudRate;
    console.Line("блоков: " + std::to_string(blocks) +
                 ", байт образа: " + std::to_string(image.Size()) +
                 ", время на линии 115200 8N1: " + Fixed(seconds, 2) + " с");
    if (!loaded.facts.sha256) {
        return kExitRunFailed;
    }
    console.Line("SHA-256 файла: " + *loaded.facts.sha256);
    return kExitLoaded;
}

std::optional<trust::TTrustedKeys> LoadKeys(const std::vector<std::string>& files,
                                            TConsole& console) {
    trust::TTrustedKeys trusted = trust::LoadInstalledKeys(files);
    if (trusted.problems.empty()) {
        return trusted;
    }
    for (const auto& problem : trusted.problems) {
        console.Error(WithFullStop(problem));
    }
    return std::nullopt;
}

int ListPorts(TConsole& console) {
    try {
        for (const auto& port : DescribeSerialPorts()) {
            console.Line(port.description.empty() ? port.name
                                                  : port.name + "\t" + port.description);
        }
    } catch (const std::exception& error) {
        console.Error(ErrorMessage(error));
        return kExitRunFailed;
    }
    // For whoever reads it: stdout stays the list alone.
    console.Error(std::string(kNetPortHint) + ".");
    return kExitLoaded;
}

std::optional<std::string> BadPortName(const std::vector<std::string>& ports, bool station) {
    for (const auto& port : ports) {
        if (!IsNetworkPortName(port)) {
            continue;
        }
        try {
            ParseNetworkPort(port);
        } catch (const EPortName& error) {
            return WithFullStop(error.Message());
        }
        if (station) {
            return "Порт " + port +
                   ": станция ждёт устройства, подключаемые к этой машине; порт по сети "
                   "прошивается без --station.";
        }
    }
    // Two runs on one device would fight over it: the second would find it busy, as if another
    // program held it.
    std::vector<std::string> devices;
    for (std::size_t k = 0; k < ports.size(); ++k) {
        devices.push_back(PortDevice(ports[k]));
        for (std::size_t j = 0; j < k; ++j) {
            if (devices[j] != devices[k]) {
                continue;
            }
            if (ports[j] == ports[k]) {
                return "Порт " + ports[k] + " указан дважды: укажите его один раз.";
            }
            return "Порты " + ports[j] + " и " + ports[k] +
                   " — одно и то же устройство: укажите его один раз.";
        }
    }
    return std::nullopt;
}

std::string NoPortMessage() {
    std::string message = "Не указан порт: назовите его ключом -p (lumara-flash -p ПОРТ FILE).\n";
    try {
        const auto ports = ListSerialPorts();
        std::string names;
        for (const auto& port : ports) {
            names += (names.empty() ? "" : ", ") + port;
        }
        message += ports.empty()
                       ? "Последовательных портов не найдено."
                       : "Есть порты: " + names + " (подробнее: lumara-flash --list-ports).";
    } catch (const std::exception& error) {
        message += "Список портов не получен: " + ErrorMessage(error);
    }
    return message + "\n" + std::string(kNetPortHint) + ".";
}

}  // namespace lumara::cli
