#pragma once

#include <string>
#include <vector>

namespace lumara::app {

// The port selector's list and its selection at start.
struct TPortChoice {
    std::vector<std::string> names;  // sorted as text without regard to case (COM10 before COM2)
    int selected = -1;               // index of the link's port in `names`, -1 when not listed
};

// The selector for the machine's `ports` and the port the link starts with. The selection
// compares names exactly; nothing is applied to the link.
TPortChoice ChoosePorts(std::vector<std::string> ports, const std::string& linkPort);

}  // namespace lumara::app
