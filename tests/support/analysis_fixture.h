#pragma once
// A fresh analyser with a window the test chooses.
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/bin_levels.h"
#include "analysis/spectrum.h"
#include "analysis/trackers.h"

namespace korvane::test {

inline std::unique_ptr<AnalysisState> FreshAnalyser()
{
    auto s = std::make_unique<AnalysisState>();
    InitAnalysis(*s);
    return s;
}

// Puts the rows straight into the window (as a full block at time scale 1 would).
inline void SetWindow(AnalysisState& s, const std::vector<uint8_t>& left, const std::vector<uint8_t>& right)
{
    std::memcpy(s.window.sampleWindow, left.data(), kWindowSlots);
    std::memcpy(s.window.sampleWindow + kWindowSlots, right.data(), kWindowSlots);
}

// One frame as the program runs it: both passes, level sums at their ends.
inline void RunFrame(AnalysisState& s, bool boost)
{
    BeginFrameAnalysis(s);
    for (int c = 0; c < 2; ++c) {
        AnalyseChannel(s, c, boost);
        UpdateLevelSum(s, c);
    }
}

// Magnitude of bin b of channel c in the frame just begun, boost applied as asked.
inline float Magnitude(const AnalysisState& s, int c, int b, bool boost)
{
    ChannelLevels levels;
    ComputeChannelLevels(s.tables, s.sums, c, boost, levels, KernelPath::Plain);
    return levels.magnitude[b - 1];
}

} // namespace korvane::test
