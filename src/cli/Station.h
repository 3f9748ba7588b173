#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Console.h"
#include "Flash.h"
#include "MetricsFile.h"
#include "Report.h"
#include "link/ports/PortWatch.h"

namespace lumara::cli {

struct TStationSettings {
    std::chrono::milliseconds settle{500};  // from a port's coming to its run
    std::uint64_t count = 0;                // runs in all before the station ends; 0: no end
    bool bell = false;                      // ring the terminal's bell after each run
    // Where each port's state goes (lumara_port_state): written out before the station waits,
    // once states have changed. None by default.
    metrics::TMetricsFile* metrics = nullptr;
};

// One run on a port that came: its log and record as FlashPort makes them.
using TStationRun = std::function<TPortOutcome(const std::string& port, std::size_t bar)>;

// Flashes each device as it is plugged in: every port is a station of its own that waits for its
// port to come, waits the settle time (starting again if the port goes meanwhile), runs `run`,
// prints the result line, and waits for the port to go before its next run. Ends on a request to
// stop (the runs under way end at their next block boundary) or when `count` runs have ended, and
// prints the session's summary: devices loaded and failed, per port and in all. Returns the exit
// status of a stop request, otherwise the highest exit code of the runs (0 with none). A run whose
// thread does not start (`start` throws) counts as failed with its error as its result, and the
// station stops as on Ctrl+C, with kStopNoThread.
int RunStation(const std::vector<std::string>& ports, const TStationSettings& settings,
               TPortWatch& watch, const TStationRun& run, TConsole& console,
               const TStartThread& start = StartThread);

// The station of lumara-flash --station: the file is read and checked once, then RunStation with
// the system's port watch, each run recorded as `records` says (its metrics also get the ports'
// states).
int FlashStation(const std::vector<std::string>& ports, const std::string& file,
                 const trust::TTrustedKeys& trusted, const TStationSettings& settings,
                 TConsole& console, const TRecords& records);

}  // namespace lumara::cli
