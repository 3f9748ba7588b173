/*
 * Saves and restores the port and file text of the last run through a settings store, and picks
 * the starting port from them.
 */
#include "Bench.h"

#include <algorithm>

namespace lumara::app {
namespace {

// Reading and writing share these keys; changing one orphans the values already stored.
constexpr std::string_view kPortName = "port";
constexpr std::string_view kFileName = "file";

}  // namespace

TBench ReadBench(TSettingsStore& store) {
    return {store.Read(kPortName), store.Read(kFileName)};
}

void RememberRun(TSettingsStore& store, const std::string& port, const std::string& fileText) {
    store.Write(kPortName, port);
    store.Write(kFileName, fileText);
}

std::string StartPort(const TBench& bench, const std::vector<std::string>& listed,
                      const std::string& defaultPort) {
    // A remembered port missing from the list falls through to the default.
    if (bench.port && std::ranges::find(listed, *bench.port) != listed.end()) {
        return *bench.port;
    }
    return defaultPort;
}

}  // namespace lumara::app
