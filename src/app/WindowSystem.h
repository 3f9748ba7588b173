#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bench.h"
#include "Trust.h"
#include "link/ComPort.h"
#include "link/SerialLink.h"
#include "link/ports/PortWatch.h"

namespace lumara::app {

// What the window takes from the machine it runs on: its ports, what it knows of their
// adapters, a link to a port, and where it remembers the bench. Tests give their own.
struct TWindowSystem {
    // The ports the selector lists, read again whenever they may have changed. Throws
    // EComPortExt when the system's list cannot be read.
    std::function<std::vector<std::string>()> listPorts;
    // What the system knows of a port's adapter; never throws.
    std::function<TAdapterInfo(const std::string& port)> describePort;
    // The link the window owns, set to the port it starts with.
    std::function<std::unique_ptr<TSerialLink>(const std::string& port)> makeLink;
    // The port of a first start.
    std::string defaultPort;
    // The watch the port list follows the ports by (TPortFollow; it throws lumara::Exception
    // when the system refuses it); none: the ports are not followed.
    std::function<std::unique_ptr<TPortWatch>()> watchPorts;
    // Where the bench is remembered; none: nothing is.
    std::shared_ptr<TSettingsStore> settings;
    // The keys firmware must be signed by (read once, as the window starts); none: no key is
    // trusted and nothing is checked.
    std::function<trust::TTrustedKeys()> trustedKeys;
};

// This machine: its port list, adapters, links and default port; no settings (each window adds
// its own store).
TWindowSystem ThisMachine();

// A fixed list of ports and a link given ready: as the windows were made before they followed
// the ports (the link's port is the one they start with; nothing is remembered).
TWindowSystem FixedPorts(std::unique_ptr<TSerialLink> link, std::vector<std::string> ports);

// How the window starts: the ports listed now, the link on the port it starts with (the
// remembered one when listed now, else the default) and the file field's text (the remembered
// file, or empty). Throws EComPortExt when the port list cannot be read.
struct TWindowStart {
    std::vector<std::string> ports;
    std::unique_ptr<TSerialLink> link;
    std::string fileText;
    trust::TTrustedKeys trusted;
};

// What the window says at its start when a trusted key could not be taken (its error box), the
// runs then refusing every file: nothing when every key was.
std::optional<std::string> TrustProblemText(const trust::TTrustedKeys& trusted);
TWindowStart StartWindow(const TWindowSystem& system);

}  // namespace lumara::app
