#include <gtest/gtest.h>

#include "shell/fps_counter.h"
#include "shell/frame_stats.h"

namespace korvane {
namespace {

constexpr int64_t kNow = 63900000000000;   // some day in the 21st century, in ms

TEST(FpsCounter, FirstFrameShowsZeroThenClimbsByOne)
{
    FpsCounter fps;
    EXPECT_EQ(fps.Tick(kNow, '.'), "0 fps");
    // 10 ms frames measure 100; the shown rate climbs by 1 while it is more than 30 below.
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(fps.Tick(kNow + 10 * i, '.'), std::to_string(i) + " fps") << i;
}

TEST(FpsCounter, SmoothingAndText)
{
    struct Case {
        float shown;
        int64_t gap;   // ms since the last frame
        const char* point;
        const char* comma;
    };
    const Case cases[] = {
        {59.96f, 1000 / 60, "60 fps", "60 fps"},       // (59.96*31 + 62.5)/32 = 60.04 -> 60
        {59.94f, 17, "59.9 fps", "59,9 fps"},          // (59.94*31 + 58.82)/32 = 59.905 -> 59.9
        {10, 0, "11 fps", "11 fps"},                   // same millisecond: 1 ms, rate 1000: +1
        {975, 0, "975.8 fps", "975,8 fps"},            // within 30 of 1000: smoothed
        {50, -20, "46.9 fps", "46,9 fps"},             // clock set back: -50 taken in as it comes
    };
    for (const auto& c : cases) {
        for (char sep : {'.', ','}) {
            FpsCounter fps;
            fps.fpsLastStamp = kNow;
            fps.fpsShown = c.shown;
            // A look ahead shows what the frame will, and changes nothing.
            EXPECT_EQ(fps.Peek(kNow + c.gap, sep), sep == '.' ? c.point : c.comma) << c.shown << " gap " << c.gap;
            EXPECT_EQ(fps.fpsLastStamp, kNow);
            EXPECT_EQ(fps.fpsShown, c.shown);
            EXPECT_EQ(fps.Tick(kNow + c.gap, sep), sep == '.' ? c.point : c.comma) << c.shown << " gap " << c.gap;
            EXPECT_EQ(fps.fpsLastStamp, fps.fpsStamp);
            EXPECT_EQ(fps.fpsShown, fps.fpsRate);
        }
    }
}

TEST(FpsCounter, Text)
{
    struct Case {
        float rate;
        const char* point;
        const char* comma;
    };
    for (const Case c : {Case{59.96f, "60 fps", "60 fps"}, Case{59.94f, "59.9 fps", "59,9 fps"},
                         Case{0.04f, "0 fps", "0 fps"}, Case{0.25f, "0.2 fps", "0,2 fps"}, Case{1000, "1000 fps", "1000 fps"}}) {
        EXPECT_EQ(FpsText(c.rate, '.'), c.point) << c.rate;
        EXPECT_EQ(FpsText(c.rate, ','), c.comma) << c.rate;
    }
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// Every figure of a --stats line is the last second's, overruns too.
TEST(FrameStats, EachLineCountsItsOwnSecond)
{
    FrameStats stats;
    stats.Frame(0, 1);
    stats.Frame(0, 2);
    const FrameStats::Period first = stats.Close(100, 2);
    EXPECT_EQ(first.blocks, 100u);
    EXPECT_EQ(first.frames, 2u);
    EXPECT_EQ(first.overruns, 2u);
    stats.Frame(0, 3);
    const FrameStats::Period second = stats.Close(215, 3);
    EXPECT_EQ(second.blocks, 115u);
    EXPECT_EQ(second.frames, 1u);
    EXPECT_EQ(second.overruns, 1u) << "not the running total";
    EXPECT_EQ(FrameStats::Text(second).rfind("blocks 115 frames 1 overruns 1 ", 0), 0u) << FrameStats::Text(second);
}

} // namespace
} // namespace korvane
