#pragma once

#include <cstdint>

namespace lumara::app {

// Maps the run's 64-bit progress (bytes of the image) onto a progress control's int range.
class TProgressScale {
public:
    // Sets the range to 0 .. `maximum` and returns the control's top: `maximum` itself while it
    // fits in an int, else `maximum` shifted right until it does (at least 30 bits of resolution).
    // An empty image gives 1, so that the control shows an empty bar rather than a busy one.
    int SetMaximum(std::uint64_t maximum) noexcept;
    // The control's position for `position` bytes.
    int Position(std::uint64_t position) const noexcept;

private:
    int m_shift = 0;
};

}  // namespace lumara::app
