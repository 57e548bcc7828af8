#include "render/render_frame.h"

#include "analysis/spectrum.h"
#include "analysis/trackers.h"

namespace korvane {

void RenderFrame(SceneState& scene, const SceneSwitches& switches)
{
    AnalysisState& s = *scene.analysis;
    BeginFrameAnalysis(s);
    for (int channel = 0; channel < 2; ++channel) {
        AnalyseChannel(s, channel, switches.boostHi);
        // The channel's views come here; the level sum is taken between the
        // views that precede the meters and the meters themselves.
        UpdateLevelSum(s, channel);
    }
}

} // namespace korvane
