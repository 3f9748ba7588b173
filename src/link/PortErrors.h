#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "link/SerialLink.h"

namespace lumara {

// A limit as the messages name it: whole seconds, rounded up ("5 с").
std::string LimitText(std::chrono::milliseconds limit);

// The port errors' texts, the same on every platform; `reason` is the system's own text.
EComPortExt PortStateError(const std::string& port, const std::string& what, int code);
EComPortExt OpenFailure(const std::string& port, const std::string& reason, int code);
// A port that does not exist: the message lists the ports that do.
EComPortExt NoSuchPort(const std::string& port, const std::string& reason, int code);
// `holders`: who holds the port, where the system can tell; empty otherwise.
EComPortExt PortBusy(const std::string& port, const std::string& holders, const std::string& reason,
                     int code);
EComPortExt SetupFailure(const std::string& port, const std::string& reason, int code);
EComPortExt LineFailure(const std::string& port, const char* line, const std::string& reason,
                        int code);
EComPortExt ReadFailure(const std::string& port, const std::string& reason, int code);
EComPortExt DeviceGone(const std::string& port, int code);
EComPortExt PortClosed(const std::string& port, int code);

// A connection lost once open: closed by the server (`reason` empty) or broken.
EComPortExt ConnectionLost(const std::string& port, const std::string& server,
                           const std::string& reason, int code);
// A server that sends more than the link holds unread (`limit` bytes): data nobody asked for.
EComPortExt ServerFloods(const std::string& port, const std::string& server, std::size_t limit);
// A server that does not take what the link must send it: more than `limit` bytes wait to go.
EComPortExt ServerNotReading(const std::string& port, const std::string& server, std::size_t limit);

}  // namespace lumara
