#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Console.h"
#include "Metrics.h"
#include "MetricsFile.h"
#include "Report.h"
#include "Trust.h"
#include "UpdateRun.h"

namespace lumara::cli {

enum ExitCode : int {
    kExitLoaded = 0,
    kExitRunFailed = 1,
    kExitUsage = 2,
    kExitPortFailed = 3,
    kExitReportFailed = 4,
};

// Where the ports' runs are recorded beside their logs: the --report file, the --metrics file,
// and the --label labels every record carries. None of them by default.
struct TRecords {
    TReportFile* report = nullptr;
    metrics::TMetricsFile* metrics = nullptr;
    std::vector<metrics::TLabel> labels;
};

// Starts a thread running `body`, as std::thread does; throws std::system_error when the system
// cannot start one (resources exhausted).
using TStartThread = std::function<std::thread(std::function<void()> body)>;

// The system's threads.
std::thread StartThread(std::function<void()> body);

// What a port whose thread did not start says: "не удалось запустить поток порта: REASON".
std::string ThreadNotStartedText(const std::system_error& error);

// One update run per port, all at once, each on its own thread with its own link. With one port
// and no records the output is the run's log alone; with several, or with a report or metrics,
// the file is read and checked once before any port is opened. With several ports every log line
// is prefixed with its port and a summary table follows. With a report every port's run appends
// its record there, also when the file could not be used; with metrics every port's run is
// counted there and the file written after it. Returns the highest exit code of the ports
// (kExitReportFailed when a record could not be written). A port whose thread does not start
// (`start` throws) gets an error line and a failed record, and the runs under way stop after their
// block in flight as on Ctrl+C (kStopNoThread): the exit code is then at least 1.
// `trusted`: the keys a file must be signed by (none required: nothing is checked).
int FlashPorts(const std::vector<std::string>& ports, const std::string& file,
               const trust::TTrustedKeys& trusted, TConsole& console, const TRecords& records = {},
               const TStartThread& start = StartThread);

// The firmware file read and checked once for several runs, with what a report says of it.
struct TLoadedFirmware {
    std::optional<TCheckedFirmware> firmware;  // none when the file cannot be used
    TFileFacts facts;
    std::string error;  // why there is none: the run's error text without "Ошибка: "
    // What a run of it exits with when there is none: kExitRunFailed, or the status of a request
    // to stop that came while the file was read.
    int exitCode = kExitRunFailed;
    // How a run of it ends when there is none: the file or its signature refused, or a stop.
    metrics::TRunEnd end = metrics::TRunEnd::FileRefused;
};

// Reads and checks the file as a run does (its signature too when `trusted` requires one), with
// the SHA-256 of its bytes as read; the run's lines (short reads, the signature's, or the error
// line) go to the console. A request to stop is taken between the pieces the file is read in.
// The facts of a refused file are those of a file read whole (a broken chain, a signature that
// does not match); a file whose reading ended early (a bad character, a read error, a stop) has
// its path only.
TLoadedFirmware LoadFirmware(const std::string& file, const trust::TTrustedKeys& trusted,
                             TConsole& console);

// The firmware file's SHA-256, once known, into the metrics (lumara_station_info), and their
// file written.
void PublishFirmware(const TLoadedFirmware& loaded, const TRecords& records);

// How one port's run ended.
struct TPortOutcome {
    std::string port;
    int exitCode = kExitRunFailed;
    std::string result;  // "Файл загружен.", the run's error text, or the port's error
    std::uint64_t bytes = 0;  // of the image the device holds
    double seconds = 0;
    metrics::TRunEnd end = metrics::TRunEnd::Failed;  // its result as the metrics count it
};

// One update run of the loaded firmware on `port`, each log line after `prefix`, its progress on
// the console's line `bar`; with a report, its record is appended there (a record that cannot
// be written is said on stderr and makes the exit code kExitReportFailed); with metrics, it is
// counted there and the file written. A firmware that could not be loaded is recorded as a failed
// run without touching the port.
TPortOutcome FlashPort(const std::string& port, const TLoadedFirmware& loaded,
                       const std::string& prefix, TConsole& console, std::size_t bar,
                       const TRecords& records);

// Reads and checks the file without a port (its signature too when `trusted` requires one) and
// prints its block table and its SHA-256. 0 or 1.
int CheckFile(const std::string& file, const trust::TTrustedKeys& trusted, TConsole& console);

// The keys of this machine's folder (trust::LoadInstalledKeys) and those named on the command
// line; nothing, with the reasons said on the console, when one of them cannot be read or parsed
// or the folder cannot be found.
std::optional<trust::TTrustedKeys> LoadKeys(const std::vector<std::string>& files,
                                            TConsole& console);

// The ports the window would list, one per line with what the system says of each.
int ListPorts(TConsole& console);

// What lumara-flash says when it is given a file but no port: how to name one, and the ports
// there are.
std::string NoPortMessage();

// Why the ports named with -p cannot be used, before anything is opened: a name meant for a
// network port that names none (the message gives the form wanted), a network port given to
// a station, or one device named twice (PortDevice: the same name, a link and its target, COM5
// and com5), the message naming both as they were given. Nothing when they can.
std::optional<std::string> BadPortName(const std::vector<std::string>& ports, bool station);

}  // namespace lumara::cli
