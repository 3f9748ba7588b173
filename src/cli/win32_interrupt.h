#pragma once

#include "win32_api.h"

namespace lumara::cli {

// How long the console handler holds the process for the runs after a closed console, a log-off
// or a shutdown: a little less than the 5 s Windows gives a console program before it ends it.
inline constexpr DWORD kHoldForRunsMs = 4500;

// The console's handler, as InstallStopHandlers registers it. Ctrl+C and Ctrl+Break ask the runs
// to stop and return at once; a closed console, a log-off or a shutdown ask them to stop and
// hold the process until RunsEnded() (at most kHoldForRunsMs), since Windows ends it as soon as
// this returns.
BOOL WINAPI OnConsoleEvent(DWORD event);

}  // namespace lumara::cli
