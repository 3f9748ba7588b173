#pragma once

#include "win32_api.h"

#include <string>
#include <vector>

namespace lumara::win32 {

// Saves what the screen shows in `part` (screen coordinates) as a PNG file at `path` (UTF-8),
// through the system's imaging component (WIC), a thin dark line drawn around each of `outlined`
// (a box whose frame nobody draws). False when it could not be saved.
bool SaveScreenPart(const RECT& part, const std::string& path,
                    const std::vector<RECT>& outlined = {});

// The whole screen, likewise.
bool SaveScreen(const std::string& path);

}  // namespace lumara::win32
