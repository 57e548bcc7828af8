#pragma once
// One picture from the analysis state: two passes, left channel first, each
// analysing its channel and then drawing that channel's views. Main thread,
// with the GL context current and the camera on the modelview matrix.
#include "analysis/analysis_state.h"

namespace korvane {

// The tool bar's switches, read once per frame.
struct SceneSwitches {
    bool sono = true;
    bool rot8 = false;
    bool dB = false;
    bool Hz = true;
    bool col = true;
    bool stereoSpec = true;
    bool boostHi = true;
};

struct SceneState {
    AnalysisState* analysis = nullptr;
    float spinAngle = 0;
    uint32_t fontBase = 0;
};

void RenderFrame(SceneState& scene, const SceneSwitches& switches);

} // namespace korvane
