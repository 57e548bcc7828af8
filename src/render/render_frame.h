#pragma once
// One picture from the analysis state: two passes, left channel first, each
// analysing its channel and then drawing that channel's views. Main thread,
// with the GL context current, the camera on the modelview matrix, the
// buffers cleared and depth testing on; the modelview matrix is left as found.
#include <cstdint>

#include "analysis/analysis_state.h"

namespace korvane {

// The tool bar's switches, read at their point of use in every frame.
struct SceneSwitches {
    bool sono = true;
    bool rot8 = false;
    bool dB = false;
    bool Hz = true;
    bool col = true;
    bool stereoSpec = true;
    bool boostHi = true;

    bool operator==(const SceneSwitches&) const = default;
};

struct SceneState {
    AnalysisState* analysis = nullptr;
    // Frozen: the views are drawn from the state as it is, which nothing
    // updates (no new window, transform, trackers, ageing or smoothing).
    bool frozen = false;
    float spinAngle = 0;
    uint32_t fontBase = 0;
    char decimalSeparator = '.';
    // The scene steps once for each block merged into the window, drawn or
    // not: a frame first passes the blocks since the last one through the
    // trackers and the waterfall in order, and draws the newest. Without a
    // block since, it draws the state as it is. Off: a step a frame.
    bool stepPerBlock = false;
};

void RenderFrame(SceneState& scene, const SceneSwitches& switches);

// A tick no picture shows: every change RenderFrame makes to the state, and
// nothing drawn (a video's frames sample the ticks; no GL context needed).
void AdvanceScene(AnalysisState& s, const SceneSwitches& switches);

// Views, each drawn for channel c (sideSign = 2c - 1) as RenderFrame orders them.
void DrawSonogram(AnalysisState& s, float spinAngle, bool rot8, bool age = true);
void AgeSonogram(AnalysisState& s);
void DrawDbGrid();
void DrawWaveform(AnalysisState& s, int c, bool settle = true);
void SettleDcLevel(AnalysisState& s, int c);
void DrawMidSide(const AnalysisState& s);
void DrawPolar(const AnalysisState& s);
void DrawPeakLine(const AnalysisState& s, int c);
void DrawSumMeter(const AnalysisState& s, int c, bool col);
void DrawChangeMeter(const AnalysisState& s, int c, bool col);
void DrawBalanceMeter(const AnalysisState& s, bool col);
void DrawStereoDifference(const AnalysisState& s, bool col);
void DrawBars(const AnalysisState& s, int c, const SceneSwitches& sw, uint32_t fontBase, char decimalSeparator);
void DrawAverageLine(const AnalysisState& s, int c);
void DrawDecayLine(const AnalysisState& s, int c);

} // namespace korvane
