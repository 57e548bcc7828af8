/*
 * Checks the tables built for a 384-sample window with 192 bins, the magnitude-to-level mapping,
 * and the levels a first frame gives for known windows. phaseTable has one row of 192 entries per
 * sample, each an index below 192. The sin and cos tables and magnitudeScale are pinned at a few
 * entries. The level cases run BeginFrameAnalysis and then AnalyseChannel for channel 0, with or
 * without the high boost, and read the unclipped falling level.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "analysis/dft_kernel.h"
#include "support/analysis_fixture.h"
#include "support/signals.h"

namespace korvane {
namespace {

using test::FreshAnalyser;

class TransformTest : public ::testing::Test {
protected:
    // One analyser is built for the whole suite. Its ownership moves to a raw pointer that
    // TearDownTestSuite deletes.
    static void SetUpTestSuite() { analyser = FreshAnalyser().release(); }
    static void TearDownTestSuite() { delete analyser; }
    static const TransformTables& tables() { return analyser->tables; }
    static inline AnalysisState* analyser = nullptr;

    // Row k of phaseTable, with bin b (1 to 192) at column b − 1.
    int phase(int k, int b) const { return tables().phaseTable[k * kBins + b - 1]; }
};

TEST_F(TransformTest, PhaseTable)
{
    const int bin1Start[] = {0, 1, 2, 2, 2, 3, 4, 4, 4, 5};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(phase(k, 1), bin1Start[k]) << k;
    const int bin1End[] = {190, 191, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(phase(380 + i, 1), bin1End[i]) << i;
    // Bin 2 steps one entry per sample, wrapping at 192. Bin 192 alternates between 96 and 0.
    for (int k = 0; k < 384; ++k) EXPECT_EQ(phase(k, 2), (k + 1) % 192) << k;
    for (int k = 0; k < 384; ++k) EXPECT_EQ(phase(k, 192), k % 2 == 0 ? 96 : 0) << k;
    const int row0[] = {0, 1, 2, 2, 2, 3}, row1[] = {1, 2, 3, 4, 5, 6};
    for (int b = 1; b <= 6; ++b) {
        EXPECT_EQ(phase(0, b), row0[b - 1]);
        EXPECT_EQ(phase(1, b), row1[b - 1]);
    }
    // ASSERT stops at the first of the 384 × 192 entries out of range.
    for (int i = 0; i < 384 * 192; ++i) ASSERT_LT(tables().phaseTable[i], 192);
}

TEST_F(TransformTest, SineCosineTablesAndScale)
{
    EXPECT_EQ(tables().windowLength, 384);
    EXPECT_EQ(tables().sinTable[47], 16.0f);
    EXPECT_NEAR(tables().cosTable[47], 0.0f, 1e-12);
    EXPECT_EQ(tables().cosTable[191], 16.0f);
    EXPECT_NEAR(tables().sinTable[191], 0.0f, 1e-12);
    EXPECT_EQ(tables().sinTable[192], 0.0f);
    EXPECT_EQ(tables().cosTable[192], 0.0f);
    // An exact float comparison with sqrt(384) × 256 computed in long double.
    EXPECT_EQ(tables().magnitudeScale, static_cast<float>(std::sqrt(384.0L) * 256));
}

TEST(MagnitudeToLevel, StatedValues)
{
    // 1771 maps to 512, the display limit, and 1772 is the first input past it.
    const struct { uint16_t x; int32_t level; } cases[] = {
        {0, 0}, {1, 4}, {10, 40}, {100, 193}, {1000, 445}, {1771, 512}, {1772, 513},
    };
    for (const auto& c : cases) EXPECT_EQ(MagnitudeToLevel(c.x), c.level) << "x = " << c.x;
}

// Levels of the window's first frame, straight from the unclipped falling level.
struct LevelCase {
    const char* name;
    std::vector<uint8_t> window;
    bool boost;
    int bin;          // 0: every bin
    int level;        // expected level there
    float magnitude;  // expected magnitude (0: not checked)
};

TEST(Levels, KnownWindows)
{
    const LevelCase cases[] = {
        {"silence", test::Constant(384, 128), false, 0, 0, 0},
        {"silence boosted", test::Constant(384, 128), true, 0, 0, 0},
        {"zeros", test::Constant(384, 0), true, 0, 0, 0},
        {"constant 255", test::Constant(384, 255), true, 0, 0, 0},
        {"sine bin 37", test::Sine(384, 37), false, 37, 416, 77.8f},
        {"sine bin 5", test::Sine(384, 5), false, 5, 416, 77.8f},
        {"sine bin 150", test::Sine(384, 150), false, 150, 416, 77.8f},
        {"sine bin 48 boosted", test::Sine(384, 48), true, 48, 557, 0},
        {"sine bin 96 boosted", test::Sine(384, 96), true, 96, 634, 0},
        {"alternating", test::Alternating(384), false, 192, 498, 156.2f},
        {"alternating boosted", test::Alternating(384), true, 192, 797, 0},
    };
    // Each case gets a fresh analyser with the same window on both channels, but only channel 0 is
    // analysed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = FreshAnalyser();
        test::SetWindow(*s, c.window, c.window);
        BeginFrameAnalysis(*s);
        AnalyseChannel(*s, 0, c.boost);
        // Flat windows at 0, 128 or 255 all count as no signal: every bin's level is 0, every
        // magnitude is near 0, and frameSum is 0.
        if (c.bin == 0) {
            for (int b = 1; b <= kBins; ++b) {
                EXPECT_EQ(s->specDecay[0][b], 0) << "bin " << b;
                EXPECT_LT(test::Magnitude(*s, 0, b, c.boost), 0.05f) << "bin " << b;
            }
            EXPECT_EQ(s->frameSum[0], 0);
            continue;
        }
        // A sine gives 416 at its bin when unboosted, wherever the bin is (5, 37 or 150). With the
        // boost, a higher bin gets a higher level: 557 at 48, 634 at 96 and 797 at 192. Every
        // other bin must stay strictly below the expected level.
        EXPECT_EQ(s->specDecay[0][c.bin], c.level);
        if (c.magnitude > 0) {
            EXPECT_NEAR(test::Magnitude(*s, 0, c.bin, c.boost), c.magnitude, 0.1f);
        }
        for (int b = 1; b <= kBins; ++b) {
            if (b == c.bin) continue;
            EXPECT_LT(s->specDecay[0][b], c.level) << "bin " << b;
        }
    }
}

TEST(Levels, ZeroWindowHasExactlyZeroMagnitude)
{
    auto s = FreshAnalyser();   // the window starts zero-filled
    BeginFrameAnalysis(*s);
    for (int c = 0; c < 2; ++c)
        for (int b = 1; b <= kBins; ++b) EXPECT_EQ(test::Magnitude(*s, c, b, true), 0.0f);
}

TEST(Levels, BoostIsReadForTheFrameItIsGiven)
{
    auto s = FreshAnalyser();
    const auto w = test::Sine(384, 96);
    test::SetWindow(*s, w, w);
    BeginFrameAnalysis(*s);
    AnalyseChannel(*s, 0, false);
    AnalyseChannel(*s, 1, true);
    // The boost flag passed to each AnalyseChannel call applies to that channel's pass only.
    // Channel 0, unboosted, gets 416. Channel 1, boosted, is clipped to 512 in specNow and keeps
    // 634 in specDecay.
    EXPECT_EQ(s->specNow[0][96], 416);
    EXPECT_EQ(s->specNow[1][96], 512) << "boosted 634, clipped for display";
    EXPECT_EQ(s->specDecay[1][96], 634);
}

} // namespace
} // namespace korvane
