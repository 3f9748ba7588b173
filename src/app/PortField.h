#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PortList.h"

namespace lumara::app {

// What the port field's text names once the operator has finished typing in it (Enter, the
// field left, «Обновление» pressed): the port to set on the link, or why there is none.
struct TTypedPort {
    std::optional<std::string> port;  // none: the link's port stays as it is
    std::string error;                // a name meant for a network port that names none
};

// The port `text` names, blanks around it dropped: a network port's name as typed
// ("rfc2217://bench-box:2217", checked), the port of an entry whose name or drop-down text it is
// ("COM7 — USB-SERIAL CH340" is COM7, "COM7 — отключён" too), or any other name as typed (a port
// not listed now, which opening will say is missing). An empty text names none.
TTypedPort TypedPort(std::string_view text, const std::vector<TPortEntry>& entries);

}  // namespace lumara::app
