#pragma once
// Per-bin trackers and channel levels. Main thread only.
#include <cstdint>

#include "analysis/analysis_state.h"

namespace korvane {

// Resets the trackers to their start values for both channels.
void ResetTrackers(AnalysisState& s);
// The trackers, the waterfall and the channel levels as at start: the picture
// begins afresh (a played file moved to another place).
void StartAfresh(AnalysisState& s);

// Bin b (1 to 192) of channel c has level L (0 to 797): update its average,
// falling level, mono mean (right channel only), clipped level and peak.
void UpdateBin(AnalysisState& s, int c, int b, int32_t L);

// UpdateBin for bins 1 to 192 in order; level[b - 1] is bin b's level.
void UpdateBins(AnalysisState& s, int c, const int32_t* level);

// After bin 192: levelDelta from the finished frameSum.
void EndChannel(AnalysisState& s, int c);

// Later in the same pass, before the meters draw: levelSum from frameSum.
void UpdateLevelSum(AnalysisState& s, int c);

} // namespace korvane
