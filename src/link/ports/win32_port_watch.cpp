#include "win32_api.h"

#include <algorithm>

#include "Exception.h"
#include "link/ComPort.h"
#include "link/ports/PortWatch.h"
#include "win32_os_error.h"

namespace lumara {
namespace {

// How often the port list is read again: a port that comes is seen within this time.
constexpr std::chrono::milliseconds kListInterval{250};

// A port counts as there while the system lists it (SERIALCOMM: a USB adapter's port is listed
// from its plugging in to its removal). Windows tells no program of a port's coming by itself
// without a window to send it to, so the list is read again every quarter of a second.
class TPollingWatch final : public TPortWatch {
public:
    TPollingWatch() : m_wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (m_wake == nullptr) {
            throw Exception("Не удалось следить за портами: " + Win32ErrorText(::GetLastError()));
        }
        ReadList();
    }
    ~TPollingWatch() override { ::CloseHandle(m_wake); }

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
        const auto wait = std::min(timeout, kListInterval);
        ::WaitForSingleObject(m_wake, static_cast<DWORD>(wait.count()));
        ReadList();
    }

    void Wake() override { ::SetEvent(m_wake); }

private:
    void ReadList() {
        try {
            m_ports = ListSerialPorts();
        } catch (const std::exception&) {
            // The list could not be read this time: the ports stay as last seen.
        }
    }

    HANDLE m_wake;
    std::vector<std::string> m_ports;
};

}  // namespace

std::unique_ptr<TPortWatch> WatchPorts(const std::vector<std::string>&) {
    return std::make_unique<TPollingWatch>();
}

}  // namespace lumara
