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
    s.blocksAnalysed = MergedBlocks(s.window);   // all of them are in the copy
    TransformWindow(s.tables, s.frameWindow, s.sums, s.kernel);
}

bool BeginBlockAnalysis(AnalysisState& s)
{
    const uint64_t block = CopyWindowAfter(s.window, s.blocksAnalysed, s.frameWindow, &s.frameWindowAt);
    if (block == s.blocksAnalysed) return false;
    s.blocksAnalysed = block;
    TransformWindow(s.tables, s.frameWindow, s.sums, s.kernel);
    return true;
}

void SkipToNewestBlock(AnalysisState& s)
{
    // The newest one is still to be analysed.
    const uint64_t merged = MergedBlocks(s.window);
    s.blocksAnalysed = merged > 0 ? merged - 1 : 0;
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
