/*
 * Describes a window's surroundings as replaceable functions and calls them to start it.
 * ThisMachine or FixedPorts fills a TWindowSystem; StartWindow lists the ports, chooses one and
 * makes the link. TrustProblemText words the problems found in loaded keys.
 */
#include "WindowSystem.h"

namespace lumara::app {

TWindowSystem ThisMachine() {
    TWindowSystem system;
    system.listPorts = [] { return ListSerialPorts(); };
    system.describePort = [](const std::string& port) { return DescribeAdapter(port); };
    system.makeLink = [](const std::string& port) { return MakeComPort(port); };
    system.defaultPort = DefaultPortName();
    system.trustedKeys = [] { return trust::LoadInstalledKeys(); };
    system.watchPorts = [] { return WatchPortList(); };
    return system;
}

TWindowSystem FixedPorts(std::unique_ptr<TSerialLink> link, std::vector<std::string> ports) {
    TWindowSystem system;
    // Read before the link is moved from below; afterwards the pointer is null.
    system.defaultPort = link->Port();
    system.listPorts = [ports = std::move(ports)] { return ports; };
    // std::function needs a copyable callable, so the move-only link sits behind a shared_ptr. The
    // first makeLink call takes it; a later one, even through a copy of the system, gets null.
    auto held = std::make_shared<std::unique_ptr<TSerialLink>>(std::move(link));
    system.makeLink = [held](const std::string&) { return std::move(*held); };
    return system;
}

TWindowStart StartWindow(const TWindowSystem& system) {
    TWindowStart start;
    start.ports = system.listPorts();
    const TBench bench = system.settings ? ReadBench(*system.settings) : TBench{};
    start.link = system.makeLink(StartPort(bench, start.ports, system.defaultPort));
    start.fileText = bench.file.value_or("");
    if (system.trustedKeys) {
        start.trusted = system.trustedKeys();
    }
    return start;
}

std::optional<std::string> TrustProblemText(const trust::TTrustedKeys& trusted) {
    if (trusted.problems.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& problem : trusted.problems) {
        // Only the first problem goes without a leading line break.
        text += (text.empty() ? "" : "\n") + WithFullStop(problem);
    }
    return text + "\nПока это так, файлы прошивки не загружаются";
}

}  // namespace lumara::app
