/*
 * Collects the figures of one period: Frame counts each frame and samples its latency into the
 * fixed array, Close turns those samples and the growth of the running totals into a Period and
 * starts the next, and Text formats one.
 */
#include "shell/frame_stats.h"

#include <algorithm>
#include <cstdio>

namespace korvane {

void FrameStats::Frame(int64_t newestAt, int64_t swappedAt)
{
    ++frames_;
    if (newestAt == 0 || count_ == latencies_.size()) return;
    latencies_[count_++] = std::max<int64_t>(0, swappedAt - newestAt);
}

FrameStats::Period FrameStats::Close(uint64_t blocksTotal, uint32_t overrunsTotal)
{
    Period p;
    // A total below the period's start gives 0 rather than wrapping round.
    p.blocks = blocksTotal - std::min(blocksTotal, blocksAtStart_);
    p.frames = frames_;
    p.overruns = overrunsTotal - std::min(overrunsTotal, overrunsAtStart_);
    if (count_ > 0) {
        const auto begin = latencies_.begin(), end = begin + static_cast<std::ptrdiff_t>(count_);
        // With an even count this is the upper of the two middle samples: with four, the third
        // smallest.
        const auto middle = begin + static_cast<std::ptrdiff_t>(count_ / 2);
        std::nth_element(begin, middle, end);
        p.medianMs = static_cast<double>(*middle) / 1e6;
        p.worstMs = static_cast<double>(*std::max_element(begin, end)) / 1e6;
    }
    blocksAtStart_ = blocksTotal;
    overrunsAtStart_ = overrunsTotal;
    frames_ = 0;
    count_ = 0;
    return p;
}

std::string FrameStats::Text(const Period& p)
{
    char line[160];
    std::snprintf(line, sizeof line, "blocks %llu frames %llu overruns %u latency median %.1f ms worst %.1f ms",
                  static_cast<unsigned long long>(p.blocks), static_cast<unsigned long long>(p.frames), p.overruns,
                  p.medianMs, p.worstMs);
    return line;
}

} // namespace korvane
