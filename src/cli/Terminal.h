#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lumara::cli {

// The program's arguments as UTF-8 (Windows hands them over in the ANSI code page).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Whether stdout, or stderr, shows on a terminal (a console window on Windows).
bool StdoutIsTerminal();
bool StderrIsTerminal();

// Whether stdout is a pipe whose reader has gone (`lumara-flash ... | head -1`). Asks the system
// and returns at once; false for anything but a pipe.
bool StdoutReaderGone();

// Readies the terminal for UTF-8 text and the progress lines' escape sequences, and on POSIX
// notes when the terminal is resized (SIGWINCH). Returns false when the terminal cannot show the
// escape sequences.
bool PrepareTerminal();

// The width in columns of the terminal stderr shows on, as it is now (on POSIX read again after
// each SIGWINCH); 0 when it is not known.
std::size_t StderrColumns();

}  // namespace lumara::cli
