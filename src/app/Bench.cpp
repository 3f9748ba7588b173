/*
 * Saves and reads back the last run's port and file text through the store, and picks the port to
 * start with from them.
 */
#include "Bench.h"

#include <algorithm>

#include "link/net/NetPort.h"

namespace lumara::app {
namespace {

// ReadBench and RememberRun share these names; changing one would lose what is already saved under
// it.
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
    if (bench.port && std::ranges::find(listed, *bench.port) != listed.end()) {
        return *bench.port;
    }
    // A device server's port is never listed: taken when it is a good name.
    if (bench.port && IsNetworkPortName(*bench.port)) {
        // Called only for its exception: a malformed name falls through to the default port.
        try {
            ParseNetworkPort(*bench.port);
            return *bench.port;
        } catch (const EPortName&) {
        }
    }
    return defaultPort;
}

}  // namespace lumara::app
