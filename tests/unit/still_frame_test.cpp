// What decides that a frame would repeat the picture on the screen: each
// field of what is asked, and each part of the state the views show, changed
// alone, makes the next frame draw again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "render/still_frame.h"

namespace korvane {
namespace {

using Change = std::pair<const char*, std::function<void(FrameAsk&)>>;
using Move = std::pair<const char*, std::function<void(AnalysisState&)>>;

// Draws one frame with a fixed ask, checks that asking the same again gives Repeats true, then
// changes one thing at a time and expects Repeats to be false for each: first each asked field,
// then each part of the state between Drawing and Drawn.
TEST(StillFrame, EachFieldChangedAloneDrawsAgain)
{
    auto s = std::make_unique<AnalysisState>();
    FrameAsk ask;
    ask.width = 800;
    ask.height = 600;
    ask.timeScale = 3;
    StillFrame still;
    // Drawing takes the state and the ask before a frame and Drawn takes the state after it.
    // Repeats is asked only once that pair has been called.
    still.Drawing(*s, ask);
    still.Drawn(*s);
    ASSERT_TRUE(still.Repeats(*s, ask)) << "at rest, asked the same: the picture stays";

    // Each entry pairs a name for SCOPED_TRACE with one change. Numbers go up by 1 and booleans
    // are flipped, so each is a change whatever its starting value.
    const Change asked[] = {
        {"zoom", [](FrameAsk& a) { a.viewZoom += 1; }},
        {"yaw", [](FrameAsk& a) { a.viewYaw += 1; }},
        {"pan x", [](FrameAsk& a) { a.viewPanX += 1; }},
        {"pan y", [](FrameAsk& a) { a.viewPanY += 1; }},
        {"sonogram", [](FrameAsk& a) { a.switches.sono = !a.switches.sono; }},
        {"rot8", [](FrameAsk& a) { a.switches.rot8 = !a.switches.rot8; }},
        {"dB", [](FrameAsk& a) { a.switches.dB = !a.switches.dB; }},
        {"Hz", [](FrameAsk& a) { a.switches.Hz = !a.switches.Hz; }},
        {"colours", [](FrameAsk& a) { a.switches.col = !a.switches.col; }},
        {"stereo spectrum", [](FrameAsk& a) { a.switches.stereoSpec = !a.switches.stereoSpec; }},
        {"boost", [](FrameAsk& a) { a.switches.boostHi = !a.switches.boostHi; }},
        {"width", [](FrameAsk& a) { a.width += 1; }},
        {"height", [](FrameAsk& a) { a.height += 1; }},
        {"frozen", [](FrameAsk& a) { a.frozen = !a.frozen; }},
        {"spin", [](FrameAsk& a) { a.spinAngle += 1; }},
        {"time scale", [](FrameAsk& a) { a.timeScale += 1; }},
        {"decimal separator", [](FrameAsk& a) { a.decimalSeparator = ','; }},
        {"counter shown", [](FrameAsk& a) { a.fpsShown = !a.fpsShown; }},
        {"counter text", [](FrameAsk& a) { a.fpsText = "99"; }},
    };
    for (const auto& [what, change] : asked) {
        SCOPED_TRACE(what);
        // Each change goes to a copy of ask, so every check differs from the drawn frame in that
        // one field alone. The same `still` is asked each time.
        FrameAsk other = ask;
        change(other);
        EXPECT_FALSE(still.Repeats(*s, other));
    }

    // A frame that moved any part of the shown state leaves the state not at rest.
    const Move moved[] = {
        {"frame window", [](AnalysisState& a) { a.frameWindow[5] += 1; }},
        {"now", [](AnalysisState& a) { a.specNow[1][7] += 1; }},
        {"decay", [](AnalysisState& a) { a.specDecay[0][7] += 1; }},
        {"average", [](AnalysisState& a) { a.specAverage[1][9] += 1; }},
        {"peak", [](AnalysisState& a) { a.specPeak[0][9] += 1; }},
        {"peak age", [](AnalysisState& a) { a.peakAge[1][3] += 1; }},
        {"waterfall", [](AnalysisState& a) { a.sonoHistory[0][3] += 1; }},
        {"frame sum", [](AnalysisState& a) { a.frameSum[1] += 1; }},
        {"level sum", [](AnalysisState& a) { a.levelSum[0] += 1; }},
        {"level change", [](AnalysisState& a) { a.levelDelta[1] += 1; }},
        {"dc level", [](AnalysisState& a) { a.dcLevel[0] += 1; }},
        {"axis", [](AnalysisState& a) { a.binX[4] += 1; }},
    };
    // Each move gets a fresh state and StillFrame. The move happens between Drawing and Drawn, so
    // the state handed to Drawn differs from the state the frame was drawn from, and Repeats is
    // then asked with the unchanged ask.
    for (const auto& [what, move] : moved) {
        SCOPED_TRACE(what);
        auto state = std::make_unique<AnalysisState>();
        StillFrame frame;
        frame.Drawing(*state, ask);
        // The indices are single points in each array, and the moves cover both channels.
        move(*state);
        frame.Drawn(*state);
        EXPECT_FALSE(frame.Repeats(*state, ask));
    }
}

} // namespace
} // namespace korvane
