// The views' geometry and colours, against recorded GL calls.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/freq_axis.h"
#include "render/render_frame.h"
#include "support/analysis_fixture.h"
#include "support/gl_recorder.h"

namespace korvane {
namespace {

using test::GLCall;
using test::GLCalls;

std::unique_ptr<AnalysisState> Analyser()
{
    auto s = test::FreshAnalyser();
    FillBinX(s->binX);
    return s;
}

// The vertices of each glBegin/glEnd block of the given primitive.
std::vector<std::vector<GLCall>> Blocks(unsigned mode)
{
    std::vector<std::vector<GLCall>> out;
    bool in = false;
    for (const auto& c : GLCalls()) {
        if (c.op == "glBegin") {
            in = c.u == mode;
            if (in) out.emplace_back();
        } else if (c.op == "glEnd") {
            in = false;
        } else if (in && c.op == "glVertex3f") {
            out.back().push_back(c);
        }
    }
    return out;
}

std::vector<std::string> Labels()
{
    std::vector<std::string> out;
    for (const auto& c : GLCalls())
        if (c.op == "glCallLists") out.push_back(c.text);
    return out;
}

TEST(Bars, WidthFromTheNextBinsPosition)
{
    struct Case {
        int32_t here, next;
        int32_t xa, xb;   // axis units in the right half (x = p / 256)
    };
    // Right channel: X(p) = p.
    const Case cases[] = {{100, 100, 100, 99}, {100, 101, 100, 101}, {100, 140, 100, 139}};
    for (const auto& c : cases) {
        auto s = Analyser();
        s->binX[1] = c.here;
        s->binX[2] = c.next;
        s->specNow[1][1] = 256;
        s->peakAge[1][1] = 80;   // no marker
        test::ClearGLCalls();
        SceneSwitches sw;
        DrawBars(*s, 1, sw, 1000, '.');
        const auto quads = Blocks(GL_QUADS);
        ASSERT_FALSE(quads.empty());
        const auto& bar = quads[0];
        ASSERT_EQ(bar.size(), 4u);
        EXPECT_EQ(bar[0].f[0], c.xa / 256.0f) << c.here << " " << c.next;
        EXPECT_EQ(bar[1].f[0], c.xb / 256.0f) << c.here << " " << c.next;
        EXPECT_EQ(bar[0].f[1], 0.0f) << "height specNow / 256 - 1";
        EXPECT_EQ(bar[2].f[1], -1.0f);
    }
}

TEST(Bars, CapsOrLabels)
{
    struct Case {
        const char* name;
        bool Hz;
        uint16_t peak, age;
        int caps, labels;
    };
    const Case cases[] = {
        {"cap without Hz", false, 300, 0, 1, 0},
        {"label with Hz", true, 300, 0, 0, 1},
        {"peak 0 keeps a cap", true, 0, 0, 1, 0},
        {"old peak: nothing", true, 300, 80, 0, 0},
        {"old peak, no Hz: nothing", false, 300, 80, 0, 0},
    };
    for (const auto& c : cases) {
        auto s = Analyser();
        for (int j = 1; j <= kBins; ++j) s->peakAge[1][j] = 80;
        s->specPeak[1][50] = c.peak;
        s->peakAge[1][50] = c.age;
        test::ClearGLCalls();
        SceneSwitches sw;
        sw.Hz = c.Hz;
        DrawBars(*s, 1, sw, 1000, '.');
        EXPECT_EQ(static_cast<int>(Blocks(GL_QUADS).size()) - 191, c.caps) << c.name;
        EXPECT_EQ(static_cast<int>(Labels().size()), c.labels) << c.name;
    }
}

TEST(Bars, LabelsAreThinnedFromLowToHigh)
{
    auto s = Analyser();
    for (int j = 1; j <= kBins; ++j) s->peakAge[1][j] = 0;
    // Local peaks at bins 100, 101 (higher), 103 (lower, close) and 150 (far).
    const struct { int bin; uint16_t peak; } peaks[] = {{100, 200}, {101, 250}, {103, 100}, {150, 50}};
    for (const auto& p : peaks) s->specPeak[1][p.bin] = p.peak;
    test::ClearGLCalls();
    SceneSwitches sw;
    DrawBars(*s, 1, sw, 1000, '.');
    const int32_t T = s->window.timeScale;
    EXPECT_EQ(Labels(), (std::vector<std::string>{HzLabel(101, T, '.').text, HzLabel(150, T, '.').text}))
        << "100 lies below its right neighbour; 103 is close and lower than 101";
    // The label takes its bar's colour: the raster position follows a colour.
    const auto& calls = GLCalls();
    for (const auto& call : calls) {
        if (call.op != "glRasterPos2f") continue;
        EXPECT_EQ(call.f[1], 250 / 256.0f - 1) << "the first label at its peak's height";
        break;
    }
}

TEST(Waveform, ClippingWarningAndDcLevel)
{
    struct Case {
        uint8_t lo, hi;
        bool warning;
    };
    for (const Case c : {Case{2, 253, false}, Case{1, 200, true}, Case{50, 254, true}, Case{128, 128, false}}) {
        auto s = Analyser();
        std::memset(s->frameWindow + kWindowSlots, 128, kWindowSlots);
        s->frameWindow[kWindowSlots + 10] = c.lo;
        s->frameWindow[kWindowSlots + 20] = c.hi;
        test::ClearGLCalls();
        DrawWaveform(*s, 1);
        bool red = false;
        for (const auto& call : GLCalls()) red |= call.op == "glColor3f" && call.f[0] == 1 && call.f[1] == 0.1f;
        EXPECT_EQ(red, c.warning) << int(c.lo) << " " << int(c.hi);
        const auto bar = Blocks(GL_QUADS).at(0);
        EXPECT_EQ(bar[0].f[0], c.warning ? 0.0f : 192 / 256.0f) << "from the origin under the warning";
        EXPECT_EQ(bar[1].f[0], 200 / 256.0f);
        EXPECT_EQ(bar[0].f[1], c.lo / 256.0f);
        EXPECT_EQ(bar[2].f[1], c.hi / 256.0f);
    }
    // Before the first block: every slot 0, dcLevel falls by a quarter a frame.
    auto s = Analyser();
    DrawWaveform(*s, 0);
    EXPECT_EQ(s->dcLevel[0], 96.0f);
    DrawWaveform(*s, 0);
    EXPECT_EQ(s->dcLevel[0], 72.0f);
}

TEST(Polar, MonoAntiPhaseAndSilence)
{
    struct Case {
        const char* name;
        int l, r;
    };
    for (const Case c : {Case{"mono", 40, 40}, Case{"anti-phase", 40, -40}, Case{"silence", 0, 0}}) {
        auto s = Analyser();
        for (int i = 0; i < 192; ++i) {
            s->frameWindow[i] = static_cast<uint8_t>(128 + c.l);
            s->frameWindow[kWindowSlots + i] = static_cast<uint8_t>(128 + c.r);
        }
        test::ClearGLCalls();
        DrawPolar(*s);
        const auto points = Blocks(GL_POINTS);
        ASSERT_EQ(points.size(), 2u);
        const GLCall first = points[0][0], second = points[1][0];
        if (std::string(c.name) == "mono") {
            EXPECT_NEAR(first.f[0], 0, 0.002) << "a dot at the centre";
            EXPECT_NEAR(first.f[1], 0, 0.002);
            EXPECT_NEAR(second.f[0], 0, 1e-6) << "a vertical line";
            EXPECT_NEAR(second.f[1], c.l / 256.0f, 1e-6);
        } else if (std::string(c.name) == "anti-phase") {
            EXPECT_NEAR(first.f[0], c.l / 256.0f, 1e-6) << "a horizontal line";
            EXPECT_NEAR(first.f[1], 0, 1e-6);
        } else {
            for (const auto& block : points)
                for (const auto& v : block) {
                    EXPECT_NEAR(v.f[0], 0, 1e-6);
                    EXPECT_NEAR(v.f[1], 0, 1e-6);
                }
        }
    }
}

TEST(StereoDifference, Bars)
{
    struct Case {
        uint16_t L, R;
        float v;   // bar end, x = v / 64
    };
    for (const Case c : {Case{0, 0, 0}, Case{300, 0, -1}, Case{0, 300, 1}, Case{100, 300, 32.0f / 64}, Case{300, 100, -32.0f / 64}}) {
        auto s = Analyser();
        s->specDecay[0][1] = c.L;
        s->specDecay[1][1] = c.R;
        test::ClearGLCalls();
        DrawStereoDifference(*s, false);
        EXPECT_EQ(Blocks(GL_QUADS).at(0)[0].f[0], c.v) << c.L << " " << c.R;
    }
}

TEST(Meters, TruncationAndColours)
{
    struct Case {
        uint32_t left, right;
        float balance;   // bar end, x = d / 256
    };
    for (const Case c : {Case{100, 100, 0}, Case{100, 103, 0}, Case{103, 100, 0}, Case{100, 104, 1 / 256.0f},
                         Case{104, 100, -1 / 256.0f}}) {
        auto s = Analyser();
        s->levelSum[0] = c.left;
        s->levelSum[1] = c.right;
        test::ClearGLCalls();
        DrawBalanceMeter(*s, false);
        EXPECT_EQ(Blocks(GL_QUADS).at(0)[0].f[0], c.balance) << c.left << " " << c.right;
    }
    // Sum bar h = levelSum >> 1 coloured by h >> 1; change bar h = levelDelta >> 1 coloured by h.
    auto s = Analyser();
    s->levelSum[1] = 1;
    s->levelDelta[1] = 400;
    test::ClearGLCalls();
    DrawSumMeter(*s, 1, true);
    DrawChangeMeter(*s, 1, true);
    const auto quads = Blocks(GL_QUADS);
    EXPECT_EQ(quads[0][0].f[1], 0.0f) << "levelSum 1: height 0";
    EXPECT_EQ(quads[1][0].f[1], 200 / 256.0f);
    std::vector<GLCall> colours;
    for (const auto& c : GLCalls())
        if (c.op == "glColor3f") colours.push_back(c);
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0].f[2], 0.0f) << "sum colour of level 0: black";
    EXPECT_EQ(colours[1].f[0], 32 / 256.0f) << "change colour of level 200: (32, 255, 0)";
    EXPECT_EQ(colours[1].f[1], 255 / 256.0f);
}

} // namespace
} // namespace korvane
