// The video's timeline keeps the sound's time exactly: the ticks a frame
// runs and the sound a tick has played are worked out whole, never from a
// step rounded first, so the picture stays with the sound however long.
#include <gtest/gtest.h>

#include "video/scene_timeline.h"

namespace korvane {
namespace {

TEST(SceneTimeline, FramesAndTicksKeepTheSoundsTimeOverLongFiles)
{
    struct Case {
        int64_t tick;
        int rate;
        int64_t frames;   // the sound played by that tick: tick * 9 ms of it
    };
    const Case sound[] = {
        {0, 44100, 0},           {1, 44100, 396},        {10, 44100, 3969},
        {1000, 44100, 396900},   {400000, 44100, 158760000},   // an hour
        {1, 48000, 432},         {7, 8000, 504},
    };
    for (const Case& c : sound) {
        SCOPED_TRACE(testing::Message() << "tick " << c.tick << " at " << c.rate);
        EXPECT_EQ(FramesAtTick(c.tick, c.rate), c.frames);
    }
    struct FrameCase {
        int64_t frame;
        int fps;
        int64_t tick;   // the last tick at or before frame / fps
    };
    const FrameCase frames[] = {
        {0, 60, 0},    {1, 60, 1},        {60, 60, 111},   {3600, 60, 6666},
        {216000, 60, 400000},   // an hour in
        {120, 120, 111}, {24, 24, 111},   {3, 30, 11},
    };
    for (const FrameCase& c : frames) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " at " << c.fps);
        EXPECT_EQ(TickOfFrame(c.frame, c.fps), c.tick);
    }
}

} // namespace
} // namespace korvane
