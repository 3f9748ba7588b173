#pragma once

#include "win32_api.h"

#include <functional>

#include "Upload.h"
#include "Win32Ui.h"

namespace lumara::win32 {

inline void ReleaseKernelHandle(HANDLE handle) noexcept {
    ::CloseHandle(handle);
}
using TKernelHandle = THandle<HANDLE, ReleaseKernelHandle>;

// The window's messages while a block is under way on the link's own thread: the thread waits for
// a message or the block's end (MsgWaitForMultipleObjectsEx) and hands what came to the window's
// dispatch. A modal loop a message starts (a menu, a moved window) runs inside it to its end.
class TMessagePump final : public TEventPump {
public:
    // `dispatch` takes the messages waiting in the thread's queue.
    explicit TMessagePump(std::function<void()> dispatch);

    void HandleEvents() override;
    void Wake() noexcept override;

    // Whether a block is under way: a message being handled now came from HandleEvents.
    bool BlockUnderWay() const noexcept { return m_depth > 0; }
    // Waits up to `limit` ms, taking no messages, for the block under way to end. True when it
    // did, or none was under way.
    bool AwaitBlockEnd(DWORD limit) noexcept;

private:
    std::function<void()> m_dispatch;
    TKernelHandle m_blockEnded;  // auto-reset: set by Wake
    int m_depth = 0;
    bool m_endSeen = false;  // AwaitBlockEnd took the block's end: HandleEvents returns
};

}  // namespace lumara::win32
