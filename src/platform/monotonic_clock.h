#pragma once
#include <chrono>
#include <cstdint>

namespace korvane {

// Monotonic nanoseconds: the clock every stamp of a block and frame is read on.
inline int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace korvane
