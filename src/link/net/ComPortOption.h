#pragma once

#include <string>
#include <vector>

#include "link/net/NetConnection.h"

namespace lumara {

// The COM port control of RFC 2217 (telnet COM-PORT-OPTION) over an open rfc2217:// connection:
// what the link asks of the server's port and what it makes of the answers. Errors are
// EComPortExt naming `port`, the port as the operator named it, and the server.

// The telnet options (COM-PORT-OPTION, BINARY both ways), then the line settings (the baud rate,
// 8N1, no flow control), each step answered within kNegotiationLimit. DTR and RTS go low first,
// as a port of this machine is opened: their answers, where the server gives them, come before
// those of the settings. Throws when the server does not answer in time, refuses an option or
// sets a value other than the one asked.
void NegotiateComPort(const std::string& port, TNetConnection& connection);

// Raises DTR and RTS, and waits kLinesConfirmLimit for the server to confirm them. Throws when
// the server answers with a line down; a line it does not confirm is a note in `notes`, and the
// run goes on as on a port without it.
void RaiseComPortLines(const std::string& port, TNetConnection& connection,
                       std::vector<std::string>& notes);

// Asks the server to purge its port's buffers both ways. With `awaitConfirmation`, waits
// kPurgeConfirmLimit for its confirmation and drops what came before it (sent before the
// purge). True when the server confirmed it; false without `awaitConfirmation`.
bool PurgeComPort(TNetConnection& connection, bool awaitConfirmation);

}  // namespace lumara
