#pragma once

#include <string>

#include "link/PortErrors.h"
#include "posix_calls.h"

namespace lumara {

// "/dev/" + port for a bare name, the name itself when it holds a "/".
std::string DevicePath(const std::string& port);

// The port errors of the POSIX link, from errno values.
EComPortExt OpenError(const std::string& port, int code);
// `ownFd`: this process's own descriptor of the port, not to be named as a holder.
EComPortExt BusyError(const std::string& port, int code, int ownFd = -1);
EComPortExt ReadError(const std::string& port, int code);

// The processes that have `devicePath` open, as "name (pid N)", joined by ", ".
std::string PortHolders(const std::string& devicePath, int ownFd = -1);

}  // namespace lumara
