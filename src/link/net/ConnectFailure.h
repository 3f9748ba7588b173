#pragma once

#include <chrono>
#include <string>

#include "link/SerialLink.h"

namespace lumara {

// Why a connection to a device server was not made, the same on every platform: each platform's
// sockets (posix_socket.cpp, win32_socket.cpp) only turn their own error codes into a kind, and
// the texts and the error given are made here.
enum class TConnectFailure {
    NoSuchHost,   // the name does not resolve
    Refused,      // nothing takes connections at that port
    Unreachable,  // no route to the network or the host
    TimedOut,     // no answer within the limit
    Other,
};

// What the system said of a connection not made: the kind its code is of, the code, and the
// system's own text for it.
struct TConnectError {
    TConnectFailure kind = TConnectFailure::Other;
    int code = 0;
    std::string text;
};

// The error for a connection to `server` (host:port) not made within `limit`, naming `port` as
// the operator named it and the server (the host alone when its name does not resolve). The
// system's text follows in brackets; for a timeout the limit does instead.
EComPortExt ConnectFailure(const std::string& port, const std::string& server,
                           const TConnectError& error, std::chrono::milliseconds limit);

// The error for a server's name whose lookup did not end within `limit`; `code` is the system's
// code for a timeout.
EComPortExt LookupTimedOut(const std::string& port, const std::string& server,
                           std::chrono::milliseconds limit, int code);

}  // namespace lumara
