#include <unistd.h>

#include "Terminal.h"

namespace lumara::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

bool PrepareTerminal() {
    return true;
}

}  // namespace lumara::cli
