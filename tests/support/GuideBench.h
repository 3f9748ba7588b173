#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeLink.h"
#include "Files.h"
#include "Firmware.h"
#include "MemorySettings.h"
#include "WindowSystem.h"

namespace lumara::test {

// The bench the operator's guide shows, for the windows' tests that picture it: a machine whose
// ports are named as an operator's are, with what the system knows of their adapters, and behind
// the window's link a scripted device (TFakeLink: nothing is opened); its ports come and go as the
// test says. The firmware file lies in a folder of its own, the current folder while the bench
// stands, so that the field and the log show its name alone, the same on every machine.
class TGuideBench {
public:
    // The firmware: 24 blocks of 126 bytes' payload, as the field names it.
    static constexpr char kFirmware[] = "lumara-2.4.hex";

    TGuideBench(std::vector<std::string> listed, std::string defaultPort,
                std::map<std::string, TAdapterInfo> adapters)
        : ports(std::move(listed)),
          m_defaultPort(std::move(defaultPort)),
          m_adapters(std::move(adapters)),
          m_before(std::filesystem::current_path()) {
        const std::vector<std::size_t> payloads(24, 126);
        m_dir.Write(kFirmware, HexText(ChainImage(payloads)));
        std::filesystem::current_path(m_dir.Path());
    }
    ~TGuideBench() { std::filesystem::current_path(m_before); }
    TGuideBench(const TGuideBench&) = delete;
    TGuideBench& operator=(const TGuideBench&) = delete;

    // The machine as the window takes it; the window's link is `link` once the window has made it.
    app::TWindowSystem System() {
        app::TWindowSystem system;
        system.listPorts = [this] { return ports; };
        system.describePort = [this](const std::string& port) {
            const auto known = m_adapters.find(port);
            return known != m_adapters.end() ? known->second : TAdapterInfo{};
        };
        system.makeLink = [this](const std::string& port) {
            auto fake = std::make_unique<TFakeLink>();
            fake->port = port;
            link = fake.get();
            return fake;
        };
        system.defaultPort = m_defaultPort;
        system.settings = std::make_shared<TMemorySettings>();
        return system;
    }

    std::vector<std::string> ports;  // the ports the system lists now
    TFakeLink* link = nullptr;       // the window's link: its device's script

private:
    std::string m_defaultPort;
    std::map<std::string, TAdapterInfo> m_adapters;
    std::filesystem::path m_before;
    TTempDir m_dir;
};

}  // namespace lumara::test
