#pragma once

#include <string>
#include <string_view>

namespace lumara::app {

// The application title made from the executable's path (UTF-8), as the taskbar and the error
// boxes show it: the file name up to its first full stop, the first letter as it stands and every
// later letter in lower case ("/usr/bin/lumara-update" gives "lumara-update",
// "C:\LUMARA\LUMARA-UPDATE.EXE" gives "Lumara-update"). Both "/" and "\" end a folder.
std::string ApplicationTitle(std::string_view executablePath);

// The text in lower case: ASCII, Latin-1 and Cyrillic letters are lowered, the rest kept.
std::string LowerCase(std::string_view text);

}  // namespace lumara::app
