/*
 * Scales 64-bit progress to an int range by one shift, which SetMaximum picks and Position reuses.
 */
#include "ProgressScale.h"

#include <climits>

namespace lumara::app {

int TProgressScale::SetMaximum(std::uint64_t maximum) noexcept {
    m_shift = 0;
    // With a 32-bit int, a maximum of 2^32 needs a shift of 2, giving 2^30.
    while ((maximum >> m_shift) > static_cast<std::uint64_t>(INT_MAX)) {
        ++m_shift;
    }
    const int top = static_cast<int>(maximum >> m_shift);
    return top > 0 ? top : 1;
}

int TProgressScale::Position(std::uint64_t position) const noexcept {
    const std::uint64_t scaled = position >> m_shift;
    return scaled > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(scaled);
}

}  // namespace lumara::app
