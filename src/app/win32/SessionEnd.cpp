#include "UnitMain.h"

namespace lumara::win32 {

// The system ends the session during a run, a refusal notwithstanding (a forced log-off, a
// critical shutdown); the process may be ended as soon as this returns. The block in flight is
// let finish, so that the device holds whole blocks, and the log says where the run stopped, with
// the port closed as the run would close it.
void TForm1::OnSessionEnd() {
    const bool blockEnded = m_blockPump.AwaitBlockEnd(lumara::app::kSessionEndHoldMs);
    Log(std::string(kErrorLine) + std::string(lumara::app::kSessionEnded));
    // A block still going after the hold keeps its port: the system closes it with the program.
    if (blockEnded) {
        m_comPort1->Close();
        Log(std::string(kClosingLine) + m_comPort1->Port());
    }
    m_sessionEnded = true;
}

}  // namespace lumara::win32
