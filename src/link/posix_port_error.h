#pragma once

#include <string>

#include "SerialLink.h"

namespace lumara {

// "/dev/" + port for a bare name, the name itself when it holds a "/".
std::string DevicePath(const std::string& port);

// The port errors of the POSIX link. Each message names the port and the system's reason.
EComPortExt PortError(const std::string& port, const std::string& what, int code);
EComPortExt OpenError(const std::string& port, int code);
// `ownFd`: this process's own descriptor of the port, not to be named as a holder.
EComPortExt BusyError(const std::string& port, int code, int ownFd = -1);

// The processes that have `devicePath` open, as "name (pid N)", joined by ", ".
std::string PortHolders(const std::string& devicePath, int ownFd = -1);
EComPortExt SetupError(const std::string& port, int code);
EComPortExt LineError(const std::string& port, const char* line, int code);
EComPortExt ReadError(const std::string& port, int code);
EComPortExt DeviceGone(const std::string& port);

}  // namespace lumara
