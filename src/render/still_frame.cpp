#include "render/still_frame.h"

#include <cstring>

namespace korvane {
namespace {

// Calls f on each shown field of a and its namesake in b.
template <typename A, typename B, typename F>
void EachShown(A& a, B& b, F f)
{
    f(a.frameWindow, b.frameWindow);
    f(a.specNow, b.specNow);
    f(a.specDecay, b.specDecay);
    f(a.specAverage, b.specAverage);
    f(a.specPeak, b.specPeak);
    f(a.peakAge, b.peakAge);
    f(a.sonoHistory, b.sonoHistory);
    f(a.frameSum, b.frameSum);
    f(a.levelSum, b.levelSum);
    f(a.levelDelta, b.levelDelta);
    f(a.dcLevel, b.dcLevel);
    f(a.binX, b.binX);
}

} // namespace

bool StillFrame::Repeats(AnalysisState& s, const FrameAsk& ask)
{
    if (!atRest_ || !(ask == asked_)) return false;
    if (ask.frozen) return true;   // nothing is analysed: the sound does not matter
    CopyWindow(s.window, window_);
    if (std::memcmp(window_, s.frameWindow, sizeof window_) != 0) return false;
    // Every block since brought the same window: stepping through them would change nothing.
    uint64_t block = s.blocksAnalysed;
    for (uint64_t next; (next = CopyWindowAfter(s.window, block, window_)) != block; block = next)
        if (std::memcmp(window_, s.frameWindow, sizeof window_) != 0) return false;
    s.blocksAnalysed = block;
    return true;
}

void StillFrame::Drawing(const AnalysisState& s, const FrameAsk& ask)
{
    EachShown(before_, s, [](auto& mine, const auto& theirs) { std::memcpy(&mine, &theirs, sizeof mine); });
    asked_ = ask;
}

void StillFrame::Drawn(const AnalysisState& s)
{
    bool same = true;
    EachShown(before_, s, [&](const auto& mine, const auto& theirs) {
        same = same && std::memcmp(&mine, &theirs, sizeof mine) == 0;
    });
    atRest_ = same;
}

} // namespace korvane
