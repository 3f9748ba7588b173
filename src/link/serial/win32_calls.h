#pragma once

#include "win32_api.h"

namespace lumara {

// Calls of the COM port whose failures and odd answers the link handles, but which wine's ports
// and the test machines' drivers never give (a driver that answers a write with 0 bytes at once,
// its time-outs not waited; time-outs refused). The link makes them through this table; tests put
// functions of their own into it.
struct TWin32Calls {
    decltype(&::WriteFile) writeFile;
    decltype(&::SetCommTimeouts) setCommTimeouts;
};

// The table in use: the system's own functions unless a test has changed it.
TWin32Calls& Win32Calls();

}  // namespace lumara
