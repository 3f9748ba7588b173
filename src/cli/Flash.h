#pragma once

#include <string>
#include <vector>

#include "Console.h"

namespace lumara::cli {

enum ExitCode : int {
    kExitLoaded = 0,
    kExitRunFailed = 1,
    kExitUsage = 2,
    kExitPortFailed = 3,
};

// One update run per port, all at once, each on its own thread with its own link. With one port
// the output is the run's log alone; with several, the file is read and checked once, every log
// line is prefixed with its port, and a summary table follows. Returns the highest exit code of
// the ports.
int FlashPorts(const std::vector<std::string>& ports, const std::string& file, TConsole& console);

// Reads and checks the file without a port and prints its block table. 0 or 1.
int CheckFile(const std::string& file, TConsole& console);

// The ports the window would list, one per line with what the system says of each.
int ListPorts(TConsole& console);

// What lumara-flash says when it is given a file but no port: how to name one, and the ports
// there are.
std::string NoPortMessage();

}  // namespace lumara::cli
