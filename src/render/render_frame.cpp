#include "render/render_frame.h"

#include <GL/gl.h>

#include <chrono>

#include "analysis/spectrum.h"
#include "analysis/trackers.h"

namespace korvane {

namespace {

constexpr std::chrono::milliseconds kCatchUpBudget{100};

// What a tick changes in the state, from a window already transformed.
void Step(AnalysisState& s, const SceneSwitches& sw)
{
    for (int c = 0; c < 2; ++c) {
        AnalyseChannel(s, c, sw.boostHi);
        if (c == 0 && sw.sono) AgeSonogram(s);
        SettleDcLevel(s, c);
        UpdateLevelSum(s, c);
    }
}

} // namespace

void RenderFrame(SceneState& scene, const SceneSwitches& sw)
{
    AnalysisState& s = *scene.analysis;
    bool live = !scene.frozen;
    if (live && scene.stepPerBlock) {
        const uint64_t newest = MergedBlocks(s.window);
        // A frame far behind (a machine too slow to keep up, a stall) catches
        // up within a budget and then jumps to the newest block: otherwise
        // each late frame would take longer than the last.
        const auto until = std::chrono::steady_clock::now() + kCatchUpBudget;
        while (s.blocksAnalysed + 1 < newest && std::chrono::steady_clock::now() < until && BeginBlockAnalysis(s))
            Step(s, sw);
        if (s.blocksAnalysed + 1 < newest) SkipToNewestBlock(s);
        live = BeginBlockAnalysis(s);
    } else if (live) {
        BeginFrameAnalysis(s);
    }
    for (int c = 0; c < 2; ++c) {
        if (live) AnalyseChannel(s, c, sw.boostHi);
        if (c == 0 && sw.sono) DrawSonogram(s, scene.spinAngle, sw.rot8, live);
        if (sw.dB) DrawDbGrid();
        DrawWaveform(s, c, live);
        if (c == 1) {
            DrawMidSide(s);
            DrawPolar(s);
        }
        DrawPeakLine(s, c);

        // The meters, the difference spectrum and the bars take this colour
        // when the colours are off.
        glColor3f(32 / 256.0f, 96 / 256.0f, 16 / 256.0f);
        if (live) UpdateLevelSum(s, c);

        DrawSumMeter(s, c, sw.col);
        DrawChangeMeter(s, c, sw.col);
        if (c == 1) {
            DrawBalanceMeter(s, sw.col);
            if (sw.stereoSpec) DrawStereoDifference(s, sw.col);
        }
        DrawBars(s, c, sw, scene.fontBase, scene.decimalSeparator);
        DrawAverageLine(s, c);
        DrawDecayLine(s, c);
    }
}

void AdvanceScene(AnalysisState& s, const SceneSwitches& sw)
{
    BeginFrameAnalysis(s);
    Step(s, sw);
}

} // namespace korvane
