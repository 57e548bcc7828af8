/*
 * Keeps the per-bin trackers and the two channel levels of AnalysisState, both reset
 * (ResetTrackers, StartAfresh) and advanced each frame. UpdateBins feeds every bin through Update,
 * then EndChannel derives levelDelta, and UpdateLevelSum smooths levelSum later in the pass.
 * specMono is written only in channel 1's update, so channel 0 must be updated first in each
 * frame.
 */
#include "analysis/trackers.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "analysis/spectrum.h"

namespace korvane {

void ResetTrackers(AnalysisState& s)
{
    for (int c = 0; c < 2; ++c) {
        for (int b = 1; b <= kBins; ++b) {
            s.specNow[c][b] = 0;
            s.specDecay[c][b] = 0;
            s.specAverage[c][b] = 0;
            s.specPeak[c][b] = 0;
            // Starting at 80 puts every peak straight into its falling phase.
            s.peakAge[c][b] = 80;
        }
    }
}

void StartAfresh(AnalysisState& s)
{
    ResetTrackers(s);
    std::fill(&s.sonoHistory[0][0], &s.sonoHistory[0][0] + kSonoRows * kBinRow, uint16_t{0});
    std::fill(std::begin(s.levelSum), std::end(s.levelSum), 0u);
    std::fill(std::begin(s.levelDelta), std::end(s.levelDelta), 0u);
    // The window still holds the blocks merged before this point; skipping to the newest keeps
    // them out of the fresh picture.
    SkipToNewestBlock(s);   // the blocks before belong to what went before
    // Nor does the low-pass stage's history.
    std::lock_guard stage(s.window.filterLock);
    s.window.filter.Reset();
}

namespace {

inline void Update(AnalysisState& s, int c, int b, int32_t L)
{
    const auto level = static_cast<uint32_t>(L);
    uint16_t& decay = s.specDecay[c][b];
    // The average trails the falling level by 1/64 of the gap each frame.
    s.specAverage[c][b] = static_cast<uint16_t>((63u * s.specAverage[c][b] + decay) >> 6);
    // The level rises at once but falls by a fifth of the gap: decay 100 and level 0 give 80.
    decay = static_cast<uint16_t>(std::max(level, (4u * decay + level) / 5));
    if (c == 1) s.specMono[b] = static_cast<uint16_t>((s.specDecay[0][b] + s.specDecay[1][b]) >> 1);

    const uint16_t clipped = static_cast<uint16_t>(std::min(level, 512u));
    s.specNow[c][b] = clipped;

    uint16_t& peak = s.specPeak[c][b];
    uint16_t& age = s.peakAge[c][b];
    if (clipped >= peak) {
        peak = clipped;
        age = 0;
        return;
    }
    // A peak holds for 80 frames, then falls by (age - 80) / 4 a frame, faster as it ages: at age
    // 84 by 1, at age 100 by 5.
    if (age > 80) {
        const int g = age - 80;
        peak = peak > g ? static_cast<uint16_t>(peak - (g >> 2)) : 0;
    }
    ++age;
}

} // namespace

void UpdateBin(AnalysisState& s, int c, int b, int32_t L)
{
    Update(s, c, b, L);
}

void UpdateBins(AnalysisState& s, int c, const int32_t* level)
{
    for (int b = 1; b <= kBins; ++b) Update(s, c, b, level[b - 1]);
}

void EndChannel(AnalysisState& s, int c)
{
    const int32_t diff = static_cast<int32_t>(s.levelSum[c]) - s.frameSum[c];
    const auto d = static_cast<uint32_t>(std::abs(diff));
    // This runs before UpdateLevelSum, so the difference is against the previous frame's levelSum;
    // levelDelta rises at once and falls by an eighth: 80 and d = 0 give 70.
    s.levelDelta[c] = std::max(d, (7u * s.levelDelta[c] + d) >> 3);
}

void UpdateLevelSum(AnalysisState& s, int c)
{
    // levelSum moves a quarter of the way towards frameSum: 100 and 0 give 75.
    s.levelSum[c] = (3u * s.levelSum[c] + static_cast<uint32_t>(s.frameSum[c])) >> 2;
}

} // namespace korvane
