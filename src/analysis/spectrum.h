#pragma once
// One frame of spectrum analysis. Main thread only, allocation-free.
//
// Per frame: BeginFrameAnalysis, then for channel 0 and then channel 1
// AnalyseChannel (levels and trackers of that channel) and later in the same
// pass UpdateLevelSum. Both channels' sums are computed at the start of the
// frame from one copy of the window; each pass then turns its own channel's
// sums into levels, so channel 1's trackers change only in its own pass.
#include <cstdint>

#include "analysis/analysis_state.h"

namespace korvane {

// Builds the tables, picks the fastest kernel and sets the start values of
// the trackers and of dcLevel. Run once, before anything else reads the state.
void InitAnalysis(AnalysisState& s);

// Copies the sample window under its lock and computes both channels' sums.
void BeginFrameAnalysis(AnalysisState& s);

// The same for the window as the next merge not yet analysed left it (one
// step a block); false, with nothing done, when no block came since.
bool BeginBlockAnalysis(AnalysisState& s);
// From here on only blocks merged after now: after a fresh start or a freeze.
void SkipToNewestBlock(AnalysisState& s);

// Levels of channel c (0 left, 1 right) from this frame's sums, bin 1 to 192
// in order, each followed by its tracker update; then the end-of-channel step.
// boostHi weights bin b by (b + 5) / 16.
void AnalyseChannel(AnalysisState& s, int c, bool boostHi);

} // namespace korvane
