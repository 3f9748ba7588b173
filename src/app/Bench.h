#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumara::app {

// Where the window keeps what it remembers between starts: Qt's settings on Linux, the
// registry under HKEY_CURRENT_USER\Software\LUMARA\lumara-update on Windows.
inline constexpr std::string_view kSettingsVendor = "LUMARA";
inline constexpr std::string_view kSettingsProduct = "lumara-update";

// A place for named texts (UTF-8) that outlive the program.
class TSettingsStore {
public:
    virtual ~TSettingsStore() = default;
    // Nothing when the name has never been written or cannot be read.
    virtual std::optional<std::string> Read(std::string_view name) = 0;
    // A failure to write is not the operator's concern: the bench is then not remembered.
    virtual void Write(std::string_view name, const std::string& value) = 0;
};

// The bench as the window remembers it: the port of the last run and the firmware file field's
// text at that run. Missing where nothing has been remembered (a first start).
struct TBench {
    std::optional<std::string> port;
    std::optional<std::string> file;
    bool operator==(const TBench&) const = default;
};

TBench ReadBench(TSettingsStore& store);
// Remembers the run that starts now: its port and the file field's text.
void RememberRun(TSettingsStore& store, const std::string& port, const std::string& fileText);

// The port the window starts with: the remembered one when the system lists it now or it is a
// device server's port (rfc2217://, tcp://, well formed), otherwise the default port (as at a
// first start).
std::string StartPort(const TBench& bench, const std::vector<std::string>& listed,
                      const std::string& defaultPort);

}  // namespace lumara::app
