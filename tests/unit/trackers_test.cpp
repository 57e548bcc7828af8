/*
 * Tests the per-bin trackers in AnalysisState and the channel level meters, pinning exact integer
 * results. UpdateBin feeds one level to one bin of one channel and moves the now, falling (decay),
 * average and peak values and the peak age together. EndChannel and UpdateLevelSum work from
 * frameSum to give the change and sum meters. StartAfresh must put everything back to a fresh
 * analyser's values, waterfall included. The right channel's pass writes the mono value into the
 * newest waterfall row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/analysis_fixture.h"
#include "support/signals.h"

namespace korvane {
namespace {

using test::FreshAnalyser;

// Feeds levels to bin 10 of the left channel, one per frame.
void Feed(AnalysisState& s, int level, int frames = 1)
{
    // Channel 0, bin 10, with the same level for each of `frames` calls.
    for (int i = 0; i < frames; ++i) UpdateBin(s, 0, 10, level);
}

TEST(Trackers, StartValues)
{
    auto s = FreshAnalyser();
    for (int c = 0; c < 2; ++c) {
        for (int b = 1; b <= kBins; ++b) {
            // A fresh analyser starts every real bin with peak age 80 and the four level trackers
            // summing to 0.
            EXPECT_EQ(s->peakAge[c][b], 80);
            EXPECT_EQ(s->specPeak[c][b] + s->specDecay[c][b] + s->specAverage[c][b] + s->specNow[c][b], 0);
        }
        // Bins are numbered from 1, so index 0 of each row is never used.
        EXPECT_EQ(s->peakAge[c][0], 0) << "entry 0 is never written";
        EXPECT_EQ(s->dcLevel[c], 128.0f);
    }
}

TEST(Trackers, SilenceFromTheFirstFrameClearsEverything)
{
    auto s = FreshAnalyser();
    // 128 on both sides matches the starting dcLevel of 128, so the window carries no signal.
    const auto silence = test::Constant(384, 128);
    test::SetWindow(*s, silence, silence);
    test::RunFrame(*s, true);
    for (int c = 0; c < 2; ++c) {
        for (int b = 0; b <= kBins; ++b) {
            EXPECT_EQ(s->specNow[c][b], 0);
            EXPECT_EQ(s->specDecay[c][b], 0);
            EXPECT_EQ(s->specAverage[c][b], 0);
            EXPECT_EQ(s->specPeak[c][b], 0);
            // Silence takes the peak age from its starting 80 down to 0.
            EXPECT_EQ(s->peakAge[c][b], 0) << "bin " << b;
            EXPECT_EQ(s->specMono[b], 0);
        }
        EXPECT_EQ(s->frameSum[c], 0);
        EXPECT_EQ(s->levelSum[c], 0u);
        EXPECT_EQ(s->levelDelta[c], 0u);
    }
}

TEST(Trackers, FallingLevelAfterOneLoudFrame)
{
    auto s = FreshAnalyser();
    Feed(*s, 512);
    // Each value is the one before times 4/5, rounded down: 512 → 409 → 327 → 261 → 208, and at
    // the tail 5 → 4 → 3 → 2 → 1 → 0.
    const std::vector<int> expected = {409, 327, 261, 208, 166, 132, 105, 84, 67, 53, 42, 33,
                                       26,  20,  16,  12,  9,   7,   5,   4,  3,  2,  1,  0};
    EXPECT_EQ(s->specDecay[0][10], 512);
    for (size_t i = 0; i < expected.size(); ++i) {
        Feed(*s, 0);
        EXPECT_EQ(s->specDecay[0][10], expected[i]) << "silent frame " << i + 1;
    }
}

TEST(Trackers, PeakHoldAndFall)
{
    auto s = FreshAnalyser();
    Feed(*s, 512);
    // Index 0 is the loud frame itself. Index i is the peak after the i-th silent frame.
    std::vector<int> peak(1, 512);   // peak[i]: after silent frame i
    for (int i = 1; i <= 144; ++i) {
        Feed(*s, 0);
        peak.push_back(s->specPeak[0][10]);
        if (i == 143) {
            // The age counts the silent frames since the peak was set.
            EXPECT_EQ(s->peakAge[0][10], 143);
        }
    }
    // The peak holds through 84 silent frames. From frame 85 it falls by 1 a frame, and the step
    // grows by 1 every four frames.
    EXPECT_EQ(peak[84], 512);
    EXPECT_EQ(peak[85], 511);
    for (int i = 86; i <= 88; ++i) EXPECT_EQ(peak[i - 1] - peak[i], 1) << i;
    for (int i = 89; i <= 92; ++i) EXPECT_EQ(peak[i - 1] - peak[i], 2) << i;
    for (int i = 93; i <= 96; ++i) EXPECT_EQ(peak[i - 1] - peak[i], 3) << i;
    // Worked from the steps: 85–88 lose 4, 89–92 lose 8, 93–96 lose 12 and 97–100 lose 16, so 512
    // − 40 = 472. Five more groups (20 + 24 + 28 + 32 + 36) give 332, and five after that (40 …
    // 56) give 92.
    EXPECT_EQ(peak[100], 472);
    EXPECT_EQ(peak[120], 332);
    EXPECT_EQ(peak[140], 92);
    EXPECT_GT(peak[142], 0);
    EXPECT_EQ(peak[143], 0);
    EXPECT_EQ(s->peakAge[0][10], 0) << "the frame after the drop to 0 resets the age";
}

TEST(Trackers, SmallPeaksDropToZero)
{
    // Each pair is a starting peak and the silent frame on which it first reads 0. The loop stops
    // at that frame.
    for (const auto& [level, frame] : {std::pair{1, 82}, std::pair{100, 108}}) {
        auto s = FreshAnalyser();
        Feed(*s, level);
        int dropped = 0;
        for (int i = 1; i <= 200 && dropped == 0; ++i) {
            Feed(*s, 0);
            if (s->specPeak[0][10] == 0) dropped = i;
        }
        EXPECT_EQ(dropped, frame) << "peak " << level;
    }
}

TEST(Trackers, LevelAboveTheClipLimit)
{
    auto s = FreshAnalyser();
    // 600 is above the 512 display limit. The now and peak values are clipped to 512, while the
    // falling level keeps the unclipped 600.
    Feed(*s, 600);
    EXPECT_EQ(s->specNow[0][10], 512);
    EXPECT_EQ(s->specPeak[0][10], 512);
    EXPECT_EQ(s->specDecay[0][10], 600);
}

TEST(Trackers, AverageSettles)
{
    struct Case { int level; int settled; };
    // After 2000 frames at one level from a fresh start, the average has settled. 63 and 64 lie on
    // either side of the edge below which it settles at 0.
    for (const auto c : {Case{416, 353}, Case{63, 0}, Case{64, 1}, Case{20, 0}}) {
        auto s = FreshAnalyser();
        Feed(*s, c.level, 2000);
        EXPECT_EQ(s->specAverage[0][10], c.settled) << "from below to " << c.level;
    }
    // The average takes the falling level of the frame before: count from
    // the first frame that sees 416 there.
    auto s = FreshAnalyser();
    Feed(*s, 416);
    Feed(*s, 416, 150);
    EXPECT_LT(s->specAverage[0][10], 353);
    Feed(*s, 416);
    // 1 + 150 frames leave it short, and the 152nd frame reaches 353.
    EXPECT_EQ(s->specAverage[0][10], 353) << "reached after 151 frames";

    auto high = FreshAnalyser();
    // Coming down from 700, the average settles on the level itself (416), not on the 353 it
    // reaches from below.
    Feed(*high, 700, 2000);
    Feed(*high, 416, 2000);
    EXPECT_EQ(high->specAverage[0][10], 416) << "from above";
}

TEST(Trackers, LevelSumAndDelta)
{
    auto s = FreshAnalyser();
    // With frameSum held at 1000, the sum moves a quarter of the remaining gap each frame, rounded
    // down: 250, 250 + 750/4 = 437, 437 + 563/4 = 577, 577 + 423/4 = 682.
    const std::vector<uint32_t> delta = {1000, 968, 917, 855, 787};
    const std::vector<uint32_t> sum = {250, 437, 577, 682};
    for (size_t i = 0; i < delta.size(); ++i) {
        // EndChannel is given the same frame sum before each of the five frames.
        s->frameSum[0] = 1000;
        EndChannel(*s, 0);
        EXPECT_EQ(s->levelDelta[0], delta[i]) << "frame " << i + 1;
        UpdateLevelSum(*s, 0);
        if (i < sum.size()) {
            EXPECT_EQ(s->levelSum[0], sum[i]) << "frame " << i + 1;
        }
    }
    for (int i = 0; i < 17; ++i) UpdateLevelSum(*s, 0);
    // The climb stops at 997: once the gap is below 4, a quarter of it rounds down to 0.
    EXPECT_EQ(s->levelSum[0], 997u) << "22 frames";

    auto small = FreshAnalyser();
    small->frameSum[0] = 2;
    for (int i = 0; i < 50; ++i) UpdateLevelSum(*small, 0);
    // 2/4 rounds to 0, so a frame sum of 2 never moves the sum.
    EXPECT_EQ(small->levelSum[0], 0u);
}

// A jump to another place starts the picture afresh: nothing the sound
// before it left behind stays, not the trackers, the waterfall or the levels.
TEST(Trackers, AFreshStartForgetsEverythingTheSoundBeforeItLeft)
{
    auto s = FreshAnalyser();
    const auto loud = test::Sine(384, 12), other = test::Sine(384, 40, 384, 90);
    test::SetWindow(*s, loud, other);
    for (int frame = 0; frame < 20; ++frame) {
        test::RunFrame(*s, true);
        // Shifts the waterfall up one row, so the newest row (the last) is kept. After 20 frames,
        // row kSonoRows − 5 holds an earlier frame.
        std::memmove(s->sonoHistory[0], s->sonoHistory[1], sizeof s->sonoHistory[0] * (kSonoRows - 1));
    }
    ASSERT_GT(s->specPeak[0][12], 0);
    ASSERT_GT(s->sonoHistory[kSonoRows - 5][12], 0);
    ASSERT_GT(s->levelSum[0], 0u);
    StartAfresh(*s);
    const auto fresh = FreshAnalyser();
    // Byte comparisons against a fresh analyser: after StartAfresh, every tracker array matches
    // its starting value exactly.
    EXPECT_EQ(std::memcmp(s->specNow, fresh->specNow, sizeof s->specNow), 0);
    EXPECT_EQ(std::memcmp(s->specDecay, fresh->specDecay, sizeof s->specDecay), 0);
    EXPECT_EQ(std::memcmp(s->specAverage, fresh->specAverage, sizeof s->specAverage), 0);
    EXPECT_EQ(std::memcmp(s->specPeak, fresh->specPeak, sizeof s->specPeak), 0);
    EXPECT_EQ(std::memcmp(s->peakAge, fresh->peakAge, sizeof s->peakAge), 0);
    EXPECT_EQ(std::memcmp(s->sonoHistory, fresh->sonoHistory, sizeof s->sonoHistory), 0) << "the waterfall";
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(s->levelSum[c], 0u) << "the level meters";
        EXPECT_EQ(s->levelDelta[c], 0u) << "the change meters";
    }
}

TEST(Trackers, MonoIsTheMeanOfBothFallingLevels)
{
    auto s = FreshAnalyser();
    UpdateBin(*s, 0, 7, 301);
    UpdateBin(*s, 1, 7, 0);
    // (301 + 0) / 2 is rounded down to 150.
    EXPECT_EQ(s->specMono[7], 150);
    // The arrays decay to pointers here, so this checks that specMono and the newest waterfall row
    // share one storage.
    EXPECT_EQ(s->specMono, s->sonoHistory[kSonoRows - 1]) << "one storage";
    UpdateBin(*s, 0, 8, 0);
    EXPECT_EQ(s->specMono[8], 0) << "written only in the right channel's pass";
}

} // namespace
} // namespace korvane
