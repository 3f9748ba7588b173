// lumara-flash: the update run from the command line, exactly as the window's start button runs
// it, on one port or on several at once.

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Console.h"
#include "Flash.h"
#include "Interrupt.h"
#include "Metrics.h"
#include "MetricsFile.h"
#include "Report.h"
#include "Station.h"
#include "Terminal.h"
#include "Trust.h"
#include "link/ComPort.h"

using namespace lumara::cli;

namespace {

// Where the installed keys are, for the help: the folder, or the system's word why it is not
// known (a run then refuses to start, as LoadKeys says).
std::string KeyFolderForHelp() {
    try {
        return lumara::trust::TrustedKeyFolder();
    } catch (const std::exception& error) {
        return std::string("the trusted-keys folder (not found: ") + error.what() + ")";
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Loads a firmware file into LUMARA metal detectors over serial ports.\n\n"
        "stdout carries the run's log, line by line, as the updater window shows it. With several\n"
        "ports the file is read and checked once, then uploaded to every port at the same time;\n"
        "each log line starts with its port and a summary table follows.",
        "lumara-flash"};
    std::vector<std::string> ports;
    std::string file;
    std::string checkFile;
    std::string reportPath;
    std::string metricsPath;
    std::vector<std::string> labelTexts;
    std::vector<std::string> trustedKeyFiles;
    bool listPorts = false;
    bool quiet = false;
    bool station = false;
    TStationSettings stationSettings;
    std::uint64_t settleMs = 500;

    auto* portOption = app.add_option("-p,--port", ports,
                                      "serial port, needed for an upload (there is no default); "
                                      "repeat for several devices (on Linux a bare name is looked "
                                      "up under /dev); a device server's port: "
                                      "rfc2217://HOST:PORT or tcp://HOST:PORT")
                           ->option_text("PORT")
                           ->allow_extra_args(false);
    auto* fileOption =
        app.add_option("FILE", file, "firmware file: hexadecimal digit pairs")->option_text(" ");
    auto* checkOption = app.add_option("--check", checkFile,
                                       "read and check FILE without any port: its block table "
                                       "and how long it takes on the line")
                            ->option_text("FILE");
    auto* listOption =
        app.add_flag("--list-ports", listPorts, "list the serial ports the window would offer");
    app.add_flag("-q,--quiet", quiet, "no live progress lines on stderr");
    auto* reportOption = app.add_option("--report", reportPath,
                                        "append a record of every port's run to FILE, one JSON "
                                        "object a line (made when missing)")
                             ->option_text("FILE");
    auto* metricsOption =
        app.add_option("--metrics", metricsPath,
                       "keep the runs' figures in FILE for Prometheus's textfile collector "
                       "(name it *.prom): written at the start and after every run, replaced "
                       "whole each time")
            ->option_text("FILE");
    app.add_option("--label", labelTexts,
                   "a label NAME=VALUE for every figure of --metrics and every --report record "
                   "(line=3, station=B2); repeatable")
        ->option_text("NAME=VALUE")
        ->allow_extra_args(false);
    app.add_option("--trusted-key", trustedKeyFiles,
                   "a minisign public key (.pub) that firmware may be signed by, for this run, "
                   "beside those installed in " +
                       KeyFolderForHelp() +
                       "; repeatable. With any key a file loads only with its FILE.minisig "
                       "signature by one of them")
        ->option_text("FILE")
        ->allow_extra_args(false);
    auto* stationOption =
        app.add_flag("--station", station,
                     "flash each device as it is plugged in: wait for every -p port to come, "
                     "flash it, wait for it to go; until Ctrl+C or --count")
            ->option_text(" ");
    // Bounds that keep every figure far from its type's end: a settle time in nanoseconds, a count
    // of runs.
    app.add_option("--settle", settleMs,
                   "with --station: wait MS after a port comes (default 500, at most 600000)")
        ->option_text("MS")
        ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{600'000}))
        ->needs(stationOption);
    app.add_option("--count", stationSettings.count,
                   "with --station: end after N runs in all (at most 1000000; 0: no end)")
        ->option_text("N")
        ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{1'000'000}))
        ->needs(stationOption);
    app.set_version_flag("--version", std::string(LUMARA_VERSION));
    checkOption->excludes(portOption)->excludes(fileOption)->excludes(listOption);
    listOption->excludes(portOption)->excludes(fileOption);
    reportOption->excludes(checkOption)->excludes(listOption);
    metricsOption->excludes(checkOption)->excludes(listOption);
    stationOption->excludes(checkOption)->excludes(listOption);
    app.footer(
        "Exit status: 0 loaded, 1 a run failed (its \"Ошибка: \" line is on stdout; also a file\n"
        "refused for its signature), 2 bad usage (also a FILE without -p, or a trusted key that\n"
        "cannot be read: nothing is opened), 3 a port could not be opened or its DTR/RTS raised\n"
        "(reason on stderr), 4 a record could not be written to the --report file, or the\n"
        "--metrics file at the start (reason on stderr).\n"
        "130 Ctrl+C, 143 SIGTERM, 129 SIGHUP, 141 stdout closed: the run stopped after the block\n"
        "in flight, closed its port and logged why.\n"
        "With several ports: the highest status of them.\n\n"
        "Progress lines (percent, bytes, rate, time left) go to stderr when it is a terminal.\n\n"
        "Examples:\n"
        "  lumara-flash -p /dev/ttyUSB0 firmware.hex\n"
        "  lumara-flash -p ttyUSB0 -p ttyUSB1 -p ttyACM0 firmware.hex\n"
        "  lumara-flash -p rfc2217://bench-box:2217 -p tcp://[fd00::7]:4001 firmware.hex\n"
        "  lumara-flash --station -p ttyUSB0 -p ttyUSB1 --report bench.jsonl firmware.hex\n"
        "  lumara-flash --check firmware.hex\n"
        "  lumara-flash --list-ports");

    // Arguments as UTF-8 whatever the system's code page, so that file names print as they are.
    const std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<char*> argPointers;
    for (const auto& arg : args) {
        argPointers.push_back(const_cast<char*>(arg.c_str()));
    }
    std::vector<lumara::metrics::TLabel> labels;
    try {
        app.parse(static_cast<int>(argPointers.size()), argPointers.data());
        if (checkFile.empty() && !listPorts && file.empty()) {
            throw CLI::RequiredError("FILE");
        }
        labels = lumara::metrics::ParseLabels(labelTexts);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitLoaded : kExitUsage;
    } catch (const lumara::Exception& e) {
        std::cerr << lumara::WithFullStop(e.Message()) << "\n";
        return kExitUsage;
    }

    InstallStopHandlers();
    // Said once everything is written: the console below is gone by then, its last lines out, and
    // the terminal is as the program found it (also after Ctrl+C, or a closed console window,
    // whose handler waits for this).
    struct TEndOfRuns {
        ~TEndOfRuns() {
            RestoreTerminal();
            RunsEnded();
        }
    } endOfRuns;
    const bool terminalReady = PrepareTerminal();
    const bool progress =
        !quiet && terminalReady && StderrIsTerminal() && checkFile.empty() && !listPorts;
    // The block table and the port list are written out in large pieces when they go to a file
    // or a pipe; an upload's log goes out line by line wherever it goes, to be followed live.
    const bool bulk = !checkFile.empty() || listPorts;
    TConsole console(progress, StdoutIsTerminal() && StderrIsTerminal(),
                     bulk && !StdoutIsTerminal());
    if (listPorts) {
        return ListPorts(console);
    }
    // Every key is read before a file or a port is looked at: one that cannot be taken stops the
    // program.
    const auto trusted = LoadKeys(trustedKeyFiles, console);
    if (!trusted) {
        return kExitUsage;
    }
    if (!checkFile.empty()) {
        return CheckFile(checkFile, *trusted, console);
    }
    if (ports.empty()) {
        // Unlike the window, the command line guesses no port: the first serial port is often
        // the machine's console.
        console.Error(NoPortMessage());
        return kExitUsage;
    }
    if (const auto bad = BadPortName(ports, station)) {
        console.Error(*bad);
        return kExitUsage;
    }
    std::unique_ptr<TReportFile> report;
    if (!reportPath.empty()) {
        try {
            report = std::make_unique<TReportFile>(reportPath);
        } catch (const std::exception& error) {
            console.Error(lumara::WithFullStop(lumara::ErrorMessage(error)));
            return kExitUsage;
        }
    }
    std::unique_ptr<lumara::metrics::TMetricsFile> metrics;
    if (!metricsPath.empty()) {
        // Written now, before any port is opened: a file that cannot be written is said at the
        // start, never in the middle of a run.
        metrics = std::make_unique<lumara::metrics::TMetricsFile>(
            metricsPath,
            lumara::metrics::TMetrics(ports, labels, {LUMARA_VERSION, AbsoluteFilePath(file), ""},
                                      station, std::chrono::system_clock::now()),
            [&console](const std::string& message) { console.Error(message); });
        try {
            metrics->Start();
        } catch (const std::exception& error) {
            console.Error(lumara::WithFullStop(lumara::ErrorMessage(error)));
            return kExitReportFailed;
        }
    }
    const TRecords records{report.get(), metrics.get(), labels};
    if (station) {
        stationSettings.settle = std::chrono::milliseconds(settleMs);
        stationSettings.bell = StderrIsTerminal();
        return FlashStation(ports, file, *trusted, stationSettings, console, records);
    }
    return FlashPorts(ports, file, *trusted, console, records);
}
