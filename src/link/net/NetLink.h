#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "link/SerialLink.h"

namespace lumara {

// How long opening a port across the network may take: the connection, then each step of the
// telnet and COM port negotiation (rfc2217://).
inline constexpr std::chrono::milliseconds kConnectLimit{5000};
inline constexpr std::chrono::milliseconds kNegotiationLimit{3000};
// How long the server has to confirm DTR and RTS raised; a server whose port has no such lines
// (ser2net on a pseudo-terminal) never does, and the run goes on as on a port without them.
inline constexpr std::chrono::milliseconds kLinesConfirmLimit{1000};
// How long a purge waits for the server's confirmation, while the server has confirmed each
// earlier one: data that came before it is from before the purge.
inline constexpr std::chrono::milliseconds kPurgeConfirmLimit{500};

// A link to a serial port of a device server across the network, closed, named `port`
// ("rfc2217://HOST:PORT" or "tcp://HOST:PORT", see NetPort.h). Its blocks are waited for by the
// rules of BlockTiming.h for TLineKind::Network. Open throws EComPortExt for a name that is not
// a network port's.
std::unique_ptr<TSerialLink> MakeNetworkLink(const std::string& port);

}  // namespace lumara
