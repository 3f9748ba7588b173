#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FileNameRule.h"

namespace lumara::app {

// The file field's text for what is dropped on the window: one file (UTF-8 path), quoted as the
// file dialog's choice is (QuotedFileName). Nothing, and the field left as it is, during a run
// (whatever could change the run is off then), for several things at once, or for a folder or
// anything else that is not an existing file.
std::optional<std::string> DroppedFileText(bool running, const std::vector<std::string>& paths,
                                           const TExists& fileExists);

}  // namespace lumara::app
