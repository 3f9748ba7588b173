#pragma once

#include <string>

namespace lumara::devsim {

// A new pseudo-terminal pair: the master side, open (read-write, close-on-exec, not the
// controlling terminal), and the path of the slave side, which a serial link opens as its port.
struct TPseudoTerminal {
    int master = -1;
    std::string slavePath;
};

// Throws std::system_error when the system has no pseudo-terminal to give.
TPseudoTerminal OpenPseudoTerminal();

}  // namespace lumara::devsim
