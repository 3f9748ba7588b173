#include "win32_api.h"

#include <algorithm>

#include "Exception.h"
#include "link/ComPort.h"
#include "link/ports/PortWatch.h"
#include "win32_os_error.h"

namespace lumara {
namespace {

// How often the port list is read again for the station: a port that comes is seen within this
// time. A window reads it half as often: it also has the system's device notifications.
constexpr std::chrono::milliseconds kStationInterval{250};
constexpr std::chrono::milliseconds kWindowInterval{500};

// A port counts as there while the system lists it (SERIALCOMM: a USB adapter's port is listed
// from its plugging in to its removal). Windows tells no program of a port's coming by itself
// without a window to send it to, and wine tells none at all, so the list is read again every
// `interval`.
class TPollingWatch final : public TPortWatch {
public:
    explicit TPollingWatch(std::chrono::milliseconds interval)
        : m_interval(interval), m_wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (m_wake == nullptr) {
            throw Exception("Не удалось следить за портами: " + Win32ErrorText(::GetLastError()));
        }
        ReadList();
    }
    ~TPollingWatch() override { ::CloseHandle(m_wake); }
    TPollingWatch(const TPollingWatch&) = delete;
    TPollingWatch& operator=(const TPollingWatch&) = delete;

    bool Present(const std::string& port) override {
        std::string name = port;
        if (name.rfind("\\\\.\\", 0) == 0) {
            name = name.substr(4);
        }
        return std::ranges::any_of(m_ports, [&](const std::string& listed) {
            return ::lstrcmpiA(listed.c_str(), name.c_str()) == 0;
        });
    }

    void Wait(std::chrono::milliseconds timeout) override {
        const auto wait = std::min(timeout, m_interval);
        ::WaitForSingleObject(m_wake, static_cast<DWORD>(wait.count()));
        ReadList();
    }

    void Wake() override { ::SetEvent(m_wake); }

    TPortWatchWakeups Wakeups() const override { return {-1, m_interval}; }
    // The list read again: true when it differs from the last reading.
    bool TakeEvents() override { return ReadList(); }

private:
    // True when the list read differs from the one before.
    bool ReadList() {
        try {
            std::vector<std::string> ports = ListSerialPorts();
            if (ports == m_ports) {
                return false;
            }
            m_ports = std::move(ports);
            return true;
        } catch (const std::exception&) {
            // The list could not be read this time: the ports stay as last seen.
            return false;
        }
    }

    std::chrono::milliseconds m_interval;
    HANDLE m_wake;
    std::vector<std::string> m_ports;
};

}  // namespace

std::unique_ptr<TPortWatch> WatchPorts(const std::vector<std::string>&) {
    return std::make_unique<TPollingWatch>(kStationInterval);
}

std::unique_ptr<TPortWatch> WatchPortList() {
    return std::make_unique<TPollingWatch>(kWindowInterval);
}

}  // namespace lumara
