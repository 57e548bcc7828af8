#include "analysis/spectrum.h"

#include "analysis/bin_levels.h"
#include "analysis/trackers.h"

namespace korvane {
void InitAnalysis(AnalysisState& s)
{
    BuildTransformTables(s.tables);
    s.kernel = BestKernelPath();
    ResetTrackers(s);
    s.dcLevel[0] = s.dcLevel[1] = 128.0f;
}

void BeginFrameAnalysis(AnalysisState& s)
{
    CopyWindow(s.window, s.frameWindow, &s.frameWindowAt);
    TransformWindow(s.tables, s.frameWindow, s.sums, s.kernel);
}

void AnalyseChannel(AnalysisState& s, int c, bool boostHi)
{
    // The levels depend only on the sums, so all of them can be worked out
    // before the trackers take them bin by bin, in order.
    ChannelLevels levels;
    ComputeChannelLevels(s.tables, s.sums, c, boostHi, levels, s.kernel);
    UpdateBins(s, c, levels.level);
    s.frameSum[c] = levels.frameSum;
    EndChannel(s, c);
}

} // namespace korvane
