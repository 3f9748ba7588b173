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
#include "Trust.h"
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
    // Its maker's public key and its signature by that key (made with `minisign -G` and
    // `minisign -S -t "ЛУМАРА-М, версия 2.4"`), and another maker's key.
    static constexpr char kMakerKey[] =
        "untrusted comment: minisign public key CFDF57CF3961FD7B\n"
        "RWR7/WE5z1ffz6ZjYVRAct7EuAnc/2U3/8/uJERfRSkU0gqASVn9+hdv\n";
    static constexpr char kOtherKey[] =
        "untrusted comment: minisign public key 4A872161AB72C758\n"
        "RWRYx3KrYSGHSn88EbZFSyxpAnEQxT4LJPZ/6p9KzB2FCciGTk/2XVKL\n";
    static constexpr char kSignature[] =
        "untrusted comment: signature from minisign secret key\n"
        "RUR7/WE5z1ffz6Mdz4Jk4/"
        "aqppsy4qPTg5xvIRVaZAYKf7offbUFxjzTkbp6+AawWDpPRHpwl0iKkUQcOSn0ru53XVqu+"
        "wJZxwY=\n"
        "trusted comment: ЛУМАРА-М, версия 2.4\n"
        "GaWAaqCYXTuOq9V1H++bsf9nLMUYnmOxLwRG53Bbls/"
        "W34fUoMKP1l9Nw3ho4UcSSoGzfuQfQzCxYVb+WmYrDQ==\n";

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
        if (!m_trustedKey.empty()) {
            system.trustedKeys = [file = m_trustedKey] {
                return trust::LoadTrustedKeys("", {file});
            };
        }
        return system;
    }

    // The window made from System() after this trusts `key` (kMakerKey or kOtherKey), as if an
    // administrator had installed it.
    void Trust(const char* key) { m_trustedKey = m_keys.Write("trusted.pub", key); }
    // The maker's signature beside the firmware, as the maker ships it.
    void Sign() const { m_dir.Write(std::string(kFirmware) + ".minisig", kSignature); }
    // The firmware changed after it was signed: one digit of its first block's payload.
    void ChangeOneDigit() const {
        std::string text = ReadWholeFile(m_dir.File(kFirmware));
        text[10] = text[10] == '0' ? '1' : '0';
        m_dir.Write(kFirmware, text);
    }

    std::vector<std::string> ports;  // the ports the system lists now
    TFakeLink* link = nullptr;       // the window's link: its device's script

private:
    std::string m_defaultPort;
    std::map<std::string, TAdapterInfo> m_adapters;
    std::filesystem::path m_before;
    TTempDir m_dir;
    TTempDir m_keys;
    std::string m_trustedKey;
};

}  // namespace lumara::test
