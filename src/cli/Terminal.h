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
// and returns at once; false for anything but a pipe, and on Windows for a pipe that cannot say
// (a failed write tells it then: WriteFailedForGoneReader).
bool StdoutReaderGone();

// Whether a write to stdout that has just failed (the C runtime's error state and the system's
// last error as that write left them) failed because stdout is a pipe whose reader has gone:
// EPIPE on POSIX; on Windows, where msvcrt reports it as EINVAL, the pipe's own error.
bool WriteFailedForGoneReader();

// Readies the terminal for UTF-8 text and the progress lines' escape sequences, and on POSIX
// notes when the terminal is resized (SIGWINCH). Returns false when the terminal cannot show the
// escape sequences. On Windows the console's input and output code pages are noted first, and
// RestoreTerminal sets them back.
bool PrepareTerminal();

// Leaves the terminal as PrepareTerminal found it: on Windows the console's code pages (the
// operator's console window outlives the program). Called as the program ends, however it ends.
void RestoreTerminal() noexcept;

// The width in columns of the terminal stderr shows on, as it is now (on POSIX read again after
// each SIGWINCH); 0 when it is not known.
std::size_t StderrColumns();

}  // namespace lumara::cli
