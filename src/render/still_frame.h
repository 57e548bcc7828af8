#pragma once
// Whether the next frame would draw again the picture already on the screen,
// so the window can leave it there. Main thread.
//
// A frame's picture follows from the analysis state it starts from, the sound
// window it copies and what the window asks of it. When a drawn frame left
// the state as it found it (every tracker at rest, the waterfall flat, or the
// picture frozen), and the next frame finds the same sound and is asked the
// same, it would draw the same picture and leave the same state: it can be
// left out, analysis and all.
#include <cstdint>
#include <string>

#include "analysis/analysis_state.h"
#include "render/render_frame.h"

namespace korvane {

// Everything besides the analysis state that shows in a frame's picture.
struct FrameAsk {
    float viewZoom = 0, viewYaw = 0, viewPanX = 0, viewPanY = 0;
    SceneSwitches switches;
    int width = 0, height = 0;
    bool frozen = false;
    float spinAngle = 0;          // only while the waterfall spins
    int32_t timeScale = 0;
    char decimalSeparator = '.';
    bool fpsShown = false;
    std::string fpsText;          // the counter's text on the picture

    bool operator==(const FrameAsk&) const = default;
};

class StillFrame {
public:
    // Before a frame: true when it would repeat the picture on the screen.
    // Copies the sound window to compare it (under its lock, as a frame does).
    bool Repeats(AnalysisState& s, const FrameAsk& ask);
    // Either side of a frame that is drawn.
    void Drawing(const AnalysisState& s, const FrameAsk& ask);
    void Drawn(const AnalysisState& s);
    // The picture on the screen is gone or stale (exposed, resized, read
    // back): the next frame is drawn.
    void Forget() { atRest_ = false; }

    // The state the views show: all of it but the transform's workings.
    struct Shown {
        uint8_t frameWindow[2 * kWindowSlots];
        uint16_t specNow[2][kBinRow], specDecay[2][kBinRow], specAverage[2][kBinRow];
        uint16_t specPeak[2][kBinRow], peakAge[2][kBinRow];
        uint16_t sonoHistory[kSonoRows][kBinRow];
        int32_t frameSum[2];
        uint32_t levelSum[2], levelDelta[2];
        float dcLevel[2];
        int32_t binX[kBinRow];
    };

private:
    Shown before_ = {};
    FrameAsk asked_;
    uint8_t window_[2 * kWindowSlots] = {};
    bool atRest_ = false;
};

} // namespace korvane
