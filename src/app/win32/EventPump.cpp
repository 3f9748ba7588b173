#include "EventPump.h"

#include <utility>

namespace lumara::win32 {

TMessagePump::TMessagePump(std::function<void()> dispatch)
    : m_dispatch(std::move(dispatch)),
      m_blockEnded(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

void TMessagePump::HandleEvents() {
    ++m_depth;
    const HANDLE ended = m_blockEnded.get();
    // Without an event (the system out of handles) the queue is looked at every 20 ms.
    const DWORD waited = ::MsgWaitForMultipleObjectsEx(ended != nullptr ? 1 : 0, &ended,
                                                       ended != nullptr ? INFINITE : 20,
                                                       QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (ended == nullptr || waited != WAIT_OBJECT_0) {
        m_dispatch();
    }
    m_endSeen = false;
    --m_depth;
}

void TMessagePump::Wake() noexcept {
    if (m_blockEnded) {
        ::SetEvent(m_blockEnded.get());
    }
}

bool TMessagePump::AwaitBlockEnd(DWORD limit) noexcept {
    if (!BlockUnderWay() || m_endSeen) {
        return true;
    }
    if (!m_blockEnded) {
        return false;
    }
    m_endSeen = ::WaitForSingleObject(m_blockEnded.get(), limit) == WAIT_OBJECT_0;
    return m_endSeen;
}

}  // namespace lumara::win32
