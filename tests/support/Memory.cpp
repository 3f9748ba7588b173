/*
 * Reads a process's /proc status text line by line until it meets the wanted field.
 */
#include "Memory.h"

#include <fstream>
#include <string>

namespace lumara::test {

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
                         "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // stol skips the blanks after the label and stops before the unit.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace lumara::test
