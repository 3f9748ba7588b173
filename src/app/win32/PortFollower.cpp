#include "PortFollower.h"

#include <commctrl.h>
#include <dbt.h>

namespace lumara::win32 {
namespace {

constexpr UINT_PTR kSubclassId = 0x4C505746;  // "LPWF"
constexpr UINT_PTR kTimerId = 0x4C50;
// GUID_DEVINTERFACE_COMPORT, the COM ports' interface class (ntddser.h, a driver kit header).
constexpr GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

}  // namespace

TPortFollower::TPortFollower(HWND window, const std::function<std::unique_ptr<TPortWatch>()>& watch,
                             std::function<void()> changed)
    : m_window(window), m_follow(watch, std::move(changed)) {
    ::SetWindowSubclass(m_window, WindowProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    m_notification = ::RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    const auto interval = m_follow.Wakeups().interval;
    if (interval.count() > 0) {
        m_timer = ::SetTimer(m_window, kTimerId, static_cast<UINT>(interval.count()), nullptr) != 0;
    }
}

TPortFollower::~TPortFollower() {
    if (m_notification != nullptr) {
        ::UnregisterDeviceNotification(m_notification);
    }
    if (::IsWindow(m_window)) {
        if (m_timer) {
            ::KillTimer(m_window, kTimerId);
        }
        ::RemoveWindowSubclass(m_window, WindowProc, kSubclassId);
    }
}

LRESULT CALLBACK TPortFollower::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR, DWORD_PTR self) {
    auto* follower = reinterpret_cast<TPortFollower*>(self);
    if (message == WM_TIMER && wParam == kTimerId) {
        follower->m_follow.Woken();
        return 0;
    }
    if (message == WM_DEVICECHANGE &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE ||
         wParam == DBT_DEVNODES_CHANGED)) {
        follower->m_follow.DeviceChanged();
        return TRUE;
    }
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(window, WindowProc, kSubclassId);
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace lumara::win32
