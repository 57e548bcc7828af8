// The pass structure, the colour ramp and the waterfall, against recorded GL calls.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/freq_axis.h"
#include "render/level_colour.h"
#include "render/render_frame.h"
#include "support/analysis_fixture.h"
#include "support/gl_recorder.h"
#include "support/signals.h"

namespace korvane {
namespace {

using test::GLCalls;

// A fresh analyser with binX filled, so the drawing code has an x position for every bin.
std::unique_ptr<AnalysisState> Analyser()
{
    auto s = test::FreshAnalyser();
    FillBinX(s->binX);
    return s;
}

// Each glTranslatef's arguments are collected in call order, which shows which views were placed
// and in what sequence.
std::vector<std::vector<float>> Translations()
{
    std::vector<std::vector<float>> out;
    for (const auto& c : GLCalls())
        if (c.op == "glTranslatef") out.push_back({c.f[0], c.f[1], c.f[2]});
    return out;
}

// The cases sit on both sides of each 64-level segment boundary. Any level from 256 up, 1000
// included, gives (255, 255, 128).
TEST(LevelColour, SegmentBounds)
{
    struct Case {
        uint32_t level;
        Rgb rgb;
    };
    const Case cases[] = {
        {0, {0, 0, 0}},       {1, {0, 0, 34}},        {63, {0, 0, 158}},   {64, {0, 0, 160}},
        {127, {126, 126, 34}}, {128, {128, 128, 0}},  {191, {2, 254, 0}},  {192, {0, 255, 0}},
        {255, {252, 255, 0}}, {256, {255, 255, 128}}, {1000, {255, 255, 128}},
    };
    for (const auto& c : cases) {
        const Rgb got = LevelColourBytes(c.level);
        EXPECT_EQ(got.r, c.rgb.r) << c.level;
        EXPECT_EQ(got.g, c.rgb.g) << c.level;
        EXPECT_EQ(got.b, c.rgb.b) << c.level;
        test::ClearGLCalls();
        LevelColour(c.level);
        // LevelColour issues exactly one GL call, with each byte divided by 256, so full intensity
        // never reaches 1.0.
        ASSERT_EQ(GLCalls().size(), 1u);
        EXPECT_EQ(GLCalls()[0].f[0], c.rgb.r / 256.0f);
        EXPECT_EQ(GLCalls()[0].f[1], c.rgb.g / 256.0f);
        EXPECT_EQ(GLCalls()[0].f[2], c.rgb.b / 256.0f) << "255 gives 0.99609375, not 1";
    }
}

// Only the second switch is held false. Turning the other six off drops only the first and last
// translations, so the nine views in between are placed either way.
TEST(RenderFrame, PlacedViewsInOrderWithEveryBoxOnAndOff)
{
    using T = std::vector<float>;
    for (bool on : {true, false}) {
        auto s = Analyser();
        SceneState scene{s.get(), 0, 1000, '.'};
        SceneSwitches sw{on, false, on, on, on, on, on};
        test::ClearGLCalls();
        RenderFrame(scene, sw);
        std::vector<T> expected;
        if (on) expected.push_back({0, 0.9f, -2.5f});                      // sonogram
        expected.push_back({-2.5f, 1, -5});                                 // waveform, left
        expected.push_back({-2, 0.5f, -0.25f});                             // sum meter
        expected.push_back({-2.1f, 0.5f, -0.25f});                          // change meter
        expected.push_back({2.5f, 1, -5});                                  // waveform, right
        expected.push_back({-0.5f, 3.3f, -5});                              // mid and side
        expected.push_back({-2.25f, 2.8f, -3});                             // polar
        // The x mirror of the two meters above, at 2 and 2.1 instead of -2 and -2.1.
        expected.push_back({2, 0.5f, -0.25f});
        expected.push_back({2.1f, 0.5f, -0.25f});
        expected.push_back({0, 2.7f, -0.25f});                              // balance
        if (on) expected.push_back({3, 2.4f, -5});                          // stereo difference
        EXPECT_EQ(Translations(), expected) << (on ? "all on" : "all off");

        // Matching counts catch any view that leaves the matrix stack unbalanced or a glBegin
        // open.
        int push = 0, pop = 0, begins = 0, ends = 0;
        for (const auto& c : GLCalls()) {
            push += c.op == "glPushMatrix";
            pop += c.op == "glPopMatrix";
            begins += c.op == "glBegin";
            ends += c.op == "glEnd";
        }
        EXPECT_EQ(push, pop);
        EXPECT_EQ(begins, ends);
    }
}

// Only the last switch is on. The dark green is (32, 96, 16)/256, and a red of 240/256 marks the
// average line and ends the scan.
TEST(RenderFrame, ColoursOffLeaveTheDarkGreen)
{
    auto s = Analyser();
    SceneState scene{s.get(), 0, 1000, '.'};
    SceneSwitches sw{false, false, false, false, false, false, true};
    test::ClearGLCalls();
    RenderFrame(scene, sw);
    // Between the dark green and the average line's colour: meters and bars, no other colour.
    bool afterGreen = false;
    int quads = 0;
    for (const auto& c : GLCalls()) {
        if (c.op == "glColor3f") {
            // Exact float equality holds here because a byte divided by 256 is exactly
            // representable; 32/256 is 0.125, for instance.
            const bool green = c.f[0] == 32 / 256.0f && c.f[1] == 96 / 256.0f && c.f[2] == 16 / 256.0f;
            if (green) {
                afterGreen = true;
                continue;
            }
            if (afterGreen && c.f[0] == 240 / 256.0f) break;
            if (afterGreen) ADD_FAILURE() << "a colour between the green and the average line: " << c.f[0] * 256 << " " << c.f[1] * 256 << " " << c.f[2] * 256;
        }
        // Only quads drawn after the dark green count toward the total.
        if (afterGreen && c.op == "glBegin" && c.u == GL_QUADS) ++quads;
    }
    EXPECT_EQ(quads, 2 + 191 + 191) << "sum and change meters, 191 bars, 191 caps (left pass)";
}

// Each history row is filled with its own index. The 159 strips come from 160 rows, one strip per
// adjacent pair.
TEST(Sonogram, AgesOnlyWhileDrawnAndDrawsRowsOldToNew)
{
    auto s = Analyser();
    for (int row = 0; row < kSonoRows; ++row)
        for (int b = 1; b <= kBins; ++b) s->sonoHistory[row][b] = static_cast<uint16_t>(row);
    test::ClearGLCalls();
    DrawSonogram(*s, 0, false);
    // Strip k: back vertices from row k-1, front from row k.
    std::vector<float> firstPerStrip;
    bool inStrip = false;
    for (const auto& c : GLCalls()) {
        if (c.op == "glBegin") {
            EXPECT_EQ(c.u, static_cast<unsigned>(GL_QUAD_STRIP));
            inStrip = true;
        } else if (c.op == "glVertex3f" && inStrip) {
            firstPerStrip.push_back(c.f[1]);
            inStrip = false;
        }
    }
    ASSERT_EQ(firstPerStrip.size(), 159u);
    // A vertex's height is level/1024 - 1, so row 0 gives -1.
    EXPECT_EQ(firstPerStrip[0], 0 / 1024.0f - 1);
    EXPECT_EQ(firstPerStrip[158], 158 / 1024.0f - 1);
    // Drawing ages the history in place: row r now holds what row r+1 held.
    for (int row = 0; row < 158; ++row) ASSERT_EQ(s->sonoHistory[row][5], row + 1) << "aged by one row";
    EXPECT_EQ(s->sonoHistory[158][5], 159) << "a copy of the newest row";
    EXPECT_EQ(s->sonoHistory[159][5], 159) << "the newest row stays for the analysis to rewrite";

    // Switched off: a frame neither draws nor ages the older rows.
    const uint16_t before = s->sonoHistory[10][5];
    SceneState scene{s.get(), 0, 1000, '.'};
    // Default switches, with only the sonogram turned off.
    SceneSwitches off;
    off.sono = false;
    RenderFrame(scene, off);
    EXPECT_EQ(s->sonoHistory[10][5], before);
}

// A tick no picture shows must leave the state a drawn frame leaves, or a
// video's frames would drift from what the window shows.
TEST(AdvanceScene, LeavesTheStateADrawnFrameLeaves)
{
    // All four combinations of the sonogram and boost switches.
    for (const bool sono : {true, false}) {
        for (const bool boost : {true, false}) {
            auto drawn = Analyser(), ticked = Analyser();
            SceneSwitches sw;
            sw.sono = sono;
            sw.boostHi = boost;
            SceneState scene{drawn.get(), false, 0, 1000, '.'};
            for (int tick = 0; tick < 40; ++tick) {
                // The left channel is a sine that changes with each tick. The right is
                // pseudo-random bytes seeded by the tick. Both states get the same window.
                const auto left = test::Sine(kWindowSlots, 3 + tick % 7, 384, 20 + 3 * tick);
                const auto right = test::RandomBytes(kWindowSlots, static_cast<uint32_t>(tick));
                test::SetWindow(*drawn, left, right);
                test::SetWindow(*ticked, left, right);
                RenderFrame(scene, sw);
                AdvanceScene(*ticked, sw);
            }
            const std::string what = std::string("sono ") + (sono ? "on" : "off") + ", boost " + (boost ? "on" : "off");
            // memcmp compares bytes, so every float in the state must match bit for bit, not just
            // approximately.
            EXPECT_EQ(0, std::memcmp(drawn->specNow, ticked->specNow, sizeof drawn->specNow)) << what;
            EXPECT_EQ(0, std::memcmp(drawn->specDecay, ticked->specDecay, sizeof drawn->specDecay)) << what;
            EXPECT_EQ(0, std::memcmp(drawn->specAverage, ticked->specAverage, sizeof drawn->specAverage)) << what;
            EXPECT_EQ(0, std::memcmp(drawn->specPeak, ticked->specPeak, sizeof drawn->specPeak)) << what;
            EXPECT_EQ(0, std::memcmp(drawn->peakAge, ticked->peakAge, sizeof drawn->peakAge)) << what;
            EXPECT_EQ(0, std::memcmp(drawn->sonoHistory, ticked->sonoHistory, sizeof drawn->sonoHistory)) << what;
            EXPECT_EQ(0, std::memcmp(drawn->levelSum, ticked->levelSum, sizeof drawn->levelSum)) << what;
            EXPECT_EQ(0, std::memcmp(drawn->levelDelta, ticked->levelDelta, sizeof drawn->levelDelta)) << what;
            EXPECT_EQ(0, std::memcmp(drawn->frameSum, ticked->frameSum, sizeof drawn->frameSum)) << what;
            EXPECT_EQ(drawn->dcLevel[0], ticked->dcLevel[0]) << what;
            EXPECT_EQ(drawn->dcLevel[1], ticked->dcLevel[1]) << what;
            // This rules out both states passing only because neither analysed anything.
            EXPECT_GT(*std::max_element(&drawn->specNow[0][0], &drawn->specNow[1][kBins]), 0) << "the sound was analysed";
        }
    }
}

// The formula spreads levels over 0 to 399, so the strips cover every colour segment and the
// clamp.
TEST(Sonogram, EveryStripsVerticesAndColours)
{
    auto s = Analyser();
    for (int row = 0; row < kSonoRows; ++row)
        for (int b = 1; b <= kBins; ++b) s->sonoHistory[row][b] = static_cast<uint16_t>((row * 7 + b * 13) % 400);
    // A copy taken before drawing, since DrawSonogram ages sonoHistory in place.
    decltype(s->sonoHistory) h;   // before ageing
    std::memcpy(h, s->sonoHistory, sizeof h);
    test::ClearGLCalls();
    DrawSonogram(*s, 0, false);
    // Expected: per strip k, per bin j: the back vertex on row k-1 and the
    // front vertex on row k, both in the colour of row k.
    std::vector<test::GLCall> strips;
    for (const auto& c : GLCalls())
        if (c.op == "glBegin" || c.op == "glEnd" || c.op == "glColor3f" || c.op == "glVertex3f") strips.push_back(c);
    size_t i = 0;
    // Takes the next recorded call if it has the expected op. Otherwise it records a failure and
    // returns a static empty call, so the check can go on.
    auto next = [&](const char* op) -> const test::GLCall& {
        static const test::GLCall none;
        if (i >= strips.size() || strips[i].op != op) {
            ADD_FAILURE() << "call " << i << ": expected " << op;
            return none;
        }
        return strips[i++];
    };
    for (int k = 1; k < kSonoRows; ++k) {
        // For k = 1 the front vertices sit at z = (1 - 160)/24. Each back vertex lies 1/12 further
        // back.
        const float z = static_cast<float>(k - kSonoRows) / 24;
        ASSERT_EQ(next("glBegin").u, static_cast<unsigned>(GL_QUAD_STRIP)) << "strip " << k;
        // Bins 1 through kBins-1 each add a back and a front vertex to the strip.
        for (int j = 1; j < kBins; ++j) {
            const Rgb rgb = LevelColourBytes(h[k][j]);
            // x is binX/128 - 2, so a binX of 256 lands at x = 0.
            const float x = s->binX[j] / 128.0f - 2;
            const std::vector<float> expected{rgb.r / 256.0f, rgb.g / 256.0f, rgb.b / 256.0f};
            const auto& backColour = next("glColor3f");
            ASSERT_EQ(std::vector<float>(backColour.f, backColour.f + 3), expected) << k << " " << j;
            const auto& back = next("glVertex3f");
            ASSERT_EQ(std::vector<float>(back.f, back.f + 3), (std::vector<float>{x, h[k - 1][j] / 1024.0f - 1, z - 1 / 12.0f})) << k << " " << j;
            const auto& frontColour = next("glColor3f");
            ASSERT_EQ(std::vector<float>(frontColour.f, frontColour.f + 3), expected) << k << " " << j;
            const auto& front = next("glVertex3f");
            ASSERT_EQ(std::vector<float>(front.f, front.f + 3), (std::vector<float>{x, h[k][j] / 1024.0f - 1, z})) << k << " " << j;
        }
        next("glEnd");
    }
    // The colour left current is the last strip's last, as vertex-by-vertex drawing left it.
    const Rgb last = LevelColourBytes(h[kSonoRows - 1][kBins - 1]);
    const auto& left = next("glColor3f");
    EXPECT_EQ(std::vector<float>(left.f, left.f + 3), (std::vector<float>{last.r / 256.0f, last.g / 256.0f, last.b / 256.0f}));
    EXPECT_EQ(i, strips.size()) << "nothing else drawn";
}

// Without rot8 the first rotation is a fixed -20 degree tilt about x. With rot8 it is the given
// angle about z. The second rotation is always 50 degrees about x.
TEST(Sonogram, SpinReplacesTheTilt)
{
    auto s = Analyser();
    for (bool rot8 : {false, true}) {
        test::ClearGLCalls();
        DrawSonogram(*s, 33.3f, rot8);
        std::vector<std::vector<float>> rotations;
        for (const auto& c : GLCalls())
            if (c.op == "glRotatef") rotations.push_back({c.f[0], c.f[1], c.f[2], c.f[3]});
        ASSERT_EQ(rotations.size(), 2u);
        EXPECT_EQ(rotations[0], (rot8 ? std::vector<float>{33.3f, 0, 0, 1} : std::vector<float>{-20, 1, 0, 0}));
        EXPECT_EQ(rotations[1], (std::vector<float>{50, 1, 0, 0}));
    }
}

} // namespace
} // namespace korvane
