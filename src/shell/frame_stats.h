#pragma once
// What the program measures of itself while it runs: blocks read, frames
// drawn, overruns, and the sound-to-screen latency of each frame (from the
// read of the newest block it shows to its swap). Main thread only; the
// samples of one period live in a fixed array, so a frame allocates nothing.
#include <array>
#include <cstdint>
#include <string>

#include "platform/monotonic_clock.h"

namespace korvane {

class FrameStats {
public:
    struct Period {
        uint64_t blocks = 0;      // read during the period
        uint64_t frames = 0;      // drawn during the period
        uint32_t overruns = 0;    // during the period
        double medianMs = 0;      // latency of the period's frames
        double worstMs = 0;
    };

    // One frame swapped at `swappedAt`, showing a block read at `newestAt`
    // (0 when no block has arrived yet: the frame counts, its latency not).
    void Frame(int64_t newestAt, int64_t swappedAt);
    // Ends the period: its figures, given the totals of blocks and overruns now.
    Period Close(uint64_t blocksTotal, uint32_t overrunsTotal);

    static std::string Text(const Period& p);

private:
    std::array<int64_t, 4096> latencies_{};   // beyond that, later frames count but are not sampled
    size_t count_ = 0;
    uint64_t frames_ = 0;
    uint64_t blocksAtStart_ = 0;
    uint32_t overrunsAtStart_ = 0;
};

} // namespace korvane
