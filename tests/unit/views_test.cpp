// The views' geometry and colours, against recorded GL calls.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/freq_axis.h"
#include "analysis/transform_tables.h"
#include "render/level_colour.h"
#include "render/render_frame.h"
#include "support/analysis_fixture.h"
#include "support/gl_recorder.h"

namespace korvane {
namespace {

using test::GLCall;
using test::GLCalls;

// Builds a fresh analyser and fills its bin positions with FillBinX, so bar and line X values in
// these tests follow the real axis rather than zeros.
std::unique_ptr<AnalysisState> Analyser()
{
    auto s = test::FreshAnalyser();
    FillBinX(s->binX);
    return s;
}

// The vertices of each glBegin/glEnd block of the given primitive.
std::vector<std::vector<GLCall>> Blocks(unsigned mode)
{
    // Collects only the vertices of blocks whose glBegin mode matches; colours and other calls
    // inside a block are skipped. For example, QUADS(4 vertices) then LINES(2) asked for GL_QUADS
    // gives one block of 4.
    std::vector<std::vector<GLCall>> out;
    bool in = false;
    // A glBegin of another mode sets `in` false, so its vertices are never added to the block
    // before it.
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

// The text of each glCallLists call in recorded order, which is how the drawn Hz labels show up in
// the recording.
std::vector<std::string> Labels()
{
    std::vector<std::string> out;
    for (const auto& c : GLCalls())
        if (c.op == "glCallLists") out.push_back(c.text);
    return out;
}

// An expected GL call: its name and float arguments (glBegin: the mode).
struct Want {
    // Recorded call name, compared as a string against GLCall::op.
    std::string op;
    std::vector<float> f;
    // A tolerance of 0 makes every float argument an exact match, since the check is
    // fabs(difference) <= tolerance.
    float tolerance = 0;
};

Want Begin(unsigned mode) { return {"glBegin", {static_cast<float>(mode)}}; }
Want End() { return {"glEnd", {}}; }
Want Vertex(float x, float y, float z, float tolerance = 0) { return {"glVertex3f", {x, y, z}, tolerance}; }
Want Colour(float r, float g, float b) { return {"glColor3f", {r, g, b}}; }
// Divides by 256, not 255, so byte 128 expects 0.5 and byte 255 expects 0.99609375.
Want Bytes(int r, int g, int b) { return Colour(r / 256.0f, g / 256.0f, b / 256.0f); }
// The expected colour for a level, taken from LevelColourBytes and scaled the same way as Bytes.
Want Ramp(uint32_t level)
{
    const Rgb c = LevelColourBytes(level);
    return Bytes(c.r, c.g, c.b);
}
Want Translate(float x, float y, float z) { return {"glTranslatef", {x, y, z}}; }
Want Push() { return {"glPushMatrix", {}}; }
Want Pop() { return {"glPopMatrix", {}}; }

// Failure text for a recorded call: the mode for glBegin, three floats for calls that carry them,
// and only the name otherwise.
std::string Describe(const GLCall& c)
{
    std::string out = c.op;
    if (c.op == "glBegin") return out + " " + std::to_string(c.u);
    // Push, pop and end carry no float arguments, so nothing is printed after their names.
    const int n = c.op == "glColor3f" || c.op == "glVertex3f" || c.op == "glTranslatef" ? 3 : 0;
    for (int k = 0; k < n; ++k) out += " " + std::to_string(c.f[k]);
    return out;
}

// Every recorded call, in order, against the expected ones; reports the first
// difference only, so a shifted sequence does not flood the output.
void ExpectCalls(const std::vector<Want>& want, const std::string& what)
{
    // Only the common prefix is compared call by call; a length difference alone is reported by
    // the count check at the end.
    const auto& got = GLCalls();
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        const GLCall& g = got[i];
        const Want& w = want[i];
        bool same = g.op == w.op;
        // glBegin stores its mode in u, so the float in Want is cast back before comparing.
        if (same && w.op == "glBegin")
            same = g.u == static_cast<unsigned>(w.f[0]);
        else
            for (size_t k = 0; same && k < w.f.size(); ++k) same = std::fabs(g.f[k] - w.f[k]) <= w.tolerance;
        // Stops at the first mismatch. Later calls would all be off by one if a single call were
        // inserted or dropped.
        if (!same) {
            std::string expected = w.op;
            for (float v : w.f) expected += " " + std::to_string(v);
            ADD_FAILURE() << what << ": call " << i << " is " << Describe(g) << ", expected " << expected;
            return;
        }
    }
    // Reached even when every compared call matched, so a sequence that is too short or too long
    // still fails.
    EXPECT_EQ(got.size(), want.size()) << what << ": number of calls";
}

// X of the bars and lines: an axis position moved into channel c's half.
float AxisX(int32_t p, int c)
{
    // Channel 1 gives p / 256. Channel 0 gives (p - 512) / 256, which is the same position two
    // units to the left; for example, p = 100 on channel 0 gives -1.609375.
    return static_cast<float>(p - 256 + 256 * (2 * c - 1)) / 256;
}

TEST(Bars, WidthFromTheNextBinsPosition)
{
    struct Case {
        int32_t here, next;
        int32_t xa, xb;   // axis units in the right half (x = p / 256)
    };
    // Right channel: X(p) = p.
    const Case cases[] = {{100, 100, 100, 99}, {100, 101, 100, 101}, {100, 140, 100, 139}};
    // Each case sets only the positions of bins 1 and 2, so the first quad recorded is bin 1's
    // bar.
    for (const auto& c : cases) {
        auto s = Analyser();
        s->binX[1] = c.here;
        s->binX[2] = c.next;
        // A level of 256 puts the bar's top at 256 / 256 - 1 = 0, above a base at -1.
        s->specNow[1][1] = 256;
        s->peakAge[1][1] = 80;   // no marker
        test::ClearGLCalls();
        SceneSwitches sw;
        DrawBars(*s, 1, sw, 1000, '.');
        const auto quads = Blocks(GL_QUADS);
        ASSERT_FALSE(quads.empty());
        const auto& bar = quads[0];
        ASSERT_EQ(bar.size(), 4u);
        // X values are compared exactly; both sides are integer axis units divided by 256, so they
        // are exact in float.
        EXPECT_EQ(bar[0].f[0], c.xa / 256.0f) << c.here << " " << c.next;
        EXPECT_EQ(bar[1].f[0], c.xb / 256.0f) << c.here << " " << c.next;
        EXPECT_EQ(bar[0].f[1], 0.0f) << "height specNow / 256 - 1";
        EXPECT_EQ(bar[2].f[1], -1.0f);
    }
}

// Bin 50 is the only bin with a live peak. Each case says whether it becomes a cap quad, a
// glCallLists label, or nothing.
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
        // An age of 80 suppresses the marker on every bin, as in the test above. Only bin 50's own
        // age then decides.
        for (int j = 1; j <= kBins; ++j) s->peakAge[1][j] = 80;
        s->specPeak[1][50] = c.peak;
        s->peakAge[1][50] = c.age;
        test::ClearGLCalls();
        SceneSwitches sw;
        sw.Hz = c.Hz;
        DrawBars(*s, 1, sw, 1000, '.');
        // Bins 1 to 191 each draw one bar quad, so any quad beyond 191 is a cap.
        EXPECT_EQ(static_cast<int>(Blocks(GL_QUADS).size()) - 191, c.caps) << c.name;
        EXPECT_EQ(static_cast<int>(Labels().size()), c.labels) << c.name;
    }
}

TEST(Bars, LabelsAreThinnedFromLowToHigh)
{
    auto s = Analyser();
    // Age 0 everywhere makes every peak fresh, so which peaks get labels depends only on the
    // thinning.
    for (int j = 1; j <= kBins; ++j) s->peakAge[1][j] = 0;
    // Every bar a colour of its own, so a label can only match its own bar's.
    for (int j = 1; j <= kBins; ++j) s->specDecay[1][j] = static_cast<uint16_t>(j);
    // Local peaks at bins 100, 101 (higher), 103 (lower, close) and `far`
    // (lower, just far enough: the first bin over 30 axis units on).
    int far = 104;
    while (s->binX[far] - s->binX[101] <= 30) ++far;
    // Keeps `far` close enough to 101 that it tests the distance limit, not an unrelated distant
    // bin.
    ASSERT_LE(s->binX[far] - s->binX[101], 40);
    const struct { int bin; uint16_t peak; } peaks[] = {{100, 200}, {101, 250}, {103, 100}, {far, 50}};
    for (const auto& p : peaks) s->specPeak[1][p.bin] = p.peak;
    // Runs once with bar colours and once without, because the label colour depends on that
    // switch.
    for (bool col : {true, false}) {
        test::ClearGLCalls();
        SceneSwitches sw;
        sw.col = col;
        DrawBars(*s, 1, sw, 1000, '.');
        // HzLabel needs the window's time scale to produce the same text that DrawBars drew.
        const int32_t T = s->window.timeScale;
        EXPECT_EQ(Labels(), (std::vector<std::string>{HzLabel(101, T, '.').text, HzLabel(far, T, '.').text}))
            << "100 lies below its right neighbour; 103 is close and lower than 101; " << far << " is far enough";
        // Each label at its bar's left edge and its peak's height, in the colour
        // current when its raster position is set: its bar's.
        const struct { int bin; uint16_t peak; } labelled[] = {{101, 250}, {far, 50}};
        std::vector<std::vector<float>> got, want;
        // Points into the recording. This stays valid because nothing is recorded while the loop
        // reads it.
        const GLCall* colour = nullptr;
        for (const auto& call : GLCalls()) {
            if (call.op == "glColor3f") colour = &call;
            if (call.op != "glRasterPos2f") continue;
            // With colours off, no glColor3f may come before a label's raster position.
            ASSERT_EQ(colour != nullptr, col) << "a colour before the label only with the colours on";
            got.push_back({call.f[0], call.f[1]});
            // With colours on, the label's colour is the last glColor3f before its raster
            // position.
            if (col) got.back().insert(got.back().end(), colour->f, colour->f + 3);
        }
        for (const auto& l : labelled) {
            // Label position: the bar's left edge on channel 1's axis and the peak's height. For
            // example, peak 250 gives 250 / 256 - 1 = -0.0234375.
            want.push_back({AxisX(s->binX[l.bin], 1), l.peak / 256.0f - 1});
            if (col) {
                // specDecay of bin j was set to j, so this ramp colour belongs to the labelled bar
                // alone.
                const Want ramp = Ramp(s->specDecay[1][l.bin]);
                want.back().insert(want.back().end(), ramp.f.begin(), ramp.f.end());
            }
        }
        EXPECT_EQ(got, want) << (col ? "colours on" : "colours off: the label keeps the frame's colour");
    }
}

TEST(Waveform, ClippingWarningAndDcLevel)
{
    struct Case {
        uint8_t lo, hi;
        bool warning;
    };
    // Both channels: the left one mirrored to the left of its origin.
    for (int c : {0, 1}) {
        // The first three cases expect a warning only when a shown slot is 1 or below, or 254 or
        // above. The last case plants values that already lie inside the pattern's range.
        for (const Case k : {Case{2, 253, false}, Case{1, 200, true}, Case{50, 254, true}, Case{126, 130, false}}) {
            auto s = Analyser();
            // Each channel's slots follow the other's in frameWindow, kWindowSlots apart.
            uint8_t* row = s->frameWindow + c * kWindowSlots;
            // A pattern from 126 to 130, so k.lo and k.hi are the minimum and maximum of the 192
            // shown slots in every case.
            for (int i = 0; i < kWindowSlots; ++i) row[i] = static_cast<uint8_t>(126 + i % 5);
            row[10] = k.lo;
            row[20] = k.hi;
            row[200] = 0;   // past the shown slots: no warning from it
            s->dcLevel[c] = 100;
            test::ClearGLCalls();
            DrawWaveform(*s, c);

            // -1 for the left channel and +1 for the right, mirroring every X about the translated
            // origin.
            const float side = static_cast<float>(2 * c - 1);
            double sum = 0;
            // Expected frame: move to x ±2.5, then grey guide lines at heights 0, 1 and 0.5 across
            // 0.75 units, then white points.
            std::vector<Want> want = {Push(), Translate(2.5f * side, 1, -5), Colour(0.25f, 0.25f, 0.25f), Begin(GL_LINES),
                                      Vertex(0, 0, 0), Vertex(0.75f * side, 0, 0), Vertex(0, 1, 0), Vertex(0.75f * side, 1, 0),
                                      Vertex(0, 0.5f, 0), Vertex(0.75f * side, 0.5f, 0), End(), Colour(1, 1, 1), Begin(GL_POINTS)};
            // Slot i - 1 is drawn at x = side·i/256 and y = byte/256, slightly in front at z 0.01.
            // The running sum feeds the DC level.
            for (int i = 1; i <= 192; ++i) {
                want.push_back(Vertex(side * i / 256.0f, row[i - 1] / 256.0f, 0.01f));
                sum += row[i - 1];
            }
            want.push_back(End());
            // The red warning colour is set only when clipping occurs; otherwise the range bar
            // keeps white.
            if (k.warning) want.push_back(Colour(1, 0.1f, 0.1f));
            // Without a warning, the range bar is a strip from 192/256 to 200/256 beside the
            // trace. With one, it starts at 0 and spans the whole trace.
            const float xe = k.warning ? 0 : side * 192 / 256, xf = side * 200 / 256;
            const float lo = k.lo / 256.0f, hi = k.hi / 256.0f;
            for (const Want& w : {Begin(GL_QUADS), Vertex(xe, lo, 0), Vertex(xf, lo, 0), Vertex(xf, hi, 0), Vertex(xe, hi, 0), End()})
                want.push_back(w);
            // The DC level moves a quarter of the way to the mean of the shown slots. For example,
            // from 100 with a mean of 128: (300 + 128) / 4 = 107.
            const float dc = static_cast<float>((100 * 3 + sum / 192) / 4);
            // A tolerance of 1e-6 absorbs float rounding of the averaged level. The line runs 32
            // units outward from the origin at that height.
            for (const Want& w : {Begin(GL_LINES), Vertex(-side * 32 / 256, dc / 256, 0, 1e-6f), Vertex(0, dc / 256, 0, 1e-6f), End(), Pop()})
                want.push_back(w);
            ExpectCalls(want, "channel " + std::to_string(c) + ", " + std::to_string(k.lo) + " to " + std::to_string(k.hi));
            EXPECT_NEAR(s->dcLevel[c], dc, 1e-4);
            // A fresh analyser starts each level at 128, and drawing one channel must leave the
            // other's level alone.
            EXPECT_EQ(s->dcLevel[1 - c], 128.0f) << "the other channel's level untouched";
        }
    }
    // Before the first block: every slot 0, dcLevel falls by a quarter a frame.
    auto s = Analyser();
    // All-zero slots give a mean of 0, so 128 → 96 → 72, each step three quarters of the last.
    DrawWaveform(*s, 0);
    EXPECT_EQ(s->dcLevel[0], 96.0f);
    DrawWaveform(*s, 0);
    EXPECT_EQ(s->dcLevel[0], 72.0f);
}

TEST(MidSide, ScopesAndMarkers)
{
    struct Case {
        float dc0, dc1;
        int md, sd;   // marker positions: rounded sum div 2, rounded difference div 2 + 128
    };
    // The markers come from the two dcLevel values, not from the slots, as the case comments
    // trace.
    const Case cases[] = {
        {128, 128, 128, 128},
        {10, 13.75f, 12, 130},    // 23.75 and 3.75 round up, to 24 and 4
        {30.25f, 21, 25, 124},    // -9.25 rounds to -9, not down to -10
        {20, 17, 18, 127},        // -3 halves toward zero to -1, not -2
    };
    for (const auto& k : cases) {
        auto s = Analyser();
        const uint8_t* L = s->frameWindow;
        const uint8_t* R = s->frameWindow + kWindowSlots;
        for (int i = 0; i < kWindowSlots; ++i) {
            // The i / 2 term makes l - r alternate between odd and even. This separates the side
            // trace's halving toward zero from a shift, which floors.
            s->frameWindow[i] = static_cast<uint8_t>((i * 53 + 7 + i / 2) % 256);   // odd and even differences
            s->frameWindow[kWindowSlots + i] = static_cast<uint8_t>((i * 97 + 11) % 256);
        }
        s->frameWindow[300] = 255;   // past the shown slots: outside every range
        s->frameWindow[kWindowSlots + 300] = 0;
        s->dcLevel[0] = k.dc0;
        s->dcLevel[1] = k.dc1;
        test::ClearGLCalls();
        DrawMidSide(*s);

        // Expected frame: move to (-0.5, 3.3), then grey vertical guides at x 0, 0.5 and 1, each
        // 0.75 high.
        std::vector<Want> want = {Push(), Translate(-0.5f, 3.3f, -5), Colour(0.25f, 0.25f, 0.25f), Begin(GL_LINES),
                                  Vertex(0, 0, 0), Vertex(0, 0.75f, 0), Vertex(1, 0, 0), Vertex(1, 0.75f, 0),
                                  Vertex(0.5f, 0, 0), Vertex(0.5f, 0.75f, 0), End()};
        // Mid in white, side in red: points upward by slot, a bar over their
        // range (the side's first corner nearer), a marker below.
        struct Trace {
            int (*value)(int l, int r);
            float r, g, b, pointZ, firstBarZ, barZ;
            int marker;
        };
        // Mid floors with >> 1, while side halves toward zero. For example, l = 3, r = 0 gives
        // side -1 + 128 = 127, where a shift would give 126.
        const Trace traces[] = {
            {[](int l, int r) { return (l + r) >> 1; }, 1, 1, 1, 0, 0, 0, k.md},
            {[](int l, int r) { return (r - l) / 2 + 128; }, 1, 0.25f, 0.25f, 0.01f, 0.02f, 0.01f, k.sd},
        };
        for (const auto& t : traces) {
            want.push_back(Colour(t.r, t.g, t.b));
            want.push_back(Begin(GL_POINTS));
            // Sentinels outside every 8-bit result, so the first slot sets both ends of the range.
            int lo = 9999, hi = -9999;
            for (int i = 1; i <= 192; ++i) {
                const int v = t.value(L[i - 1], R[i - 1]);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                // Value on X and slot number on Y, so each trace runs upward by slot.
                want.push_back(Vertex(v / 256.0f, i / 256.0f, t.pointZ));
            }
            // After the points, the trace has a range quad between heights 0.75 and 200/256, then
            // a marker line from -0.125 up to 0.
            for (const Want& w : {End(), Begin(GL_QUADS), Vertex(lo / 256.0f, 0.75f, t.firstBarZ), Vertex(lo / 256.0f, 200 / 256.0f, t.barZ),
                                  Vertex(hi / 256.0f, 200 / 256.0f, t.barZ), Vertex(hi / 256.0f, 0.75f, t.barZ), End(), Begin(GL_LINES),
                                  Vertex(t.marker / 256.0f, -0.125f, t.pointZ), Vertex(t.marker / 256.0f, 0, t.pointZ), End()})
                want.push_back(w);
        }
        want.push_back(Pop());
        ExpectCalls(want, "dc levels " + std::to_string(k.dc0) + " " + std::to_string(k.dc1));
    }
}

TEST(SpectrumPlane, DbGrid)
{
    test::ClearGLCalls();
    DrawDbGrid();
    // 35 lines across both halves, behind the plane, at the levels of
    // magnitudes 0, 16, ... 544.
    std::vector<Want> want = {Colour(0.2f, 0.2f, 0.3f)};
    for (int i = 0; i <= 34; ++i) {
        // Each line's height comes from the same level function as the plane, shifted so that
        // level 0 sits at -1.
        const float y = MagnitudeToLevel(static_cast<uint16_t>(16 * i)) / 256.0f - 1;
        for (const Want& w : {Begin(GL_LINES), Vertex(-2, y, -0.1f), Vertex(2, y, -0.1f), End()}) want.push_back(w);
    }
    ExpectCalls(want, "grid");
    // Known levels of some lines, independent of the level table.
    const struct { int line, level; } known[] = {{0, 0}, {1, 59}, {2, 98}, {3, 128}, {4, 152}, {33, 371}, {34, 375}};
    // Pins a few heights as literal numbers, so a change in MagnitudeToLevel is caught even though
    // the expected sequence above moves with it.
    const auto lines = Blocks(GL_LINES);
    ASSERT_EQ(lines.size(), 35u);
    for (const auto& k : known) EXPECT_EQ(lines[k.line].at(0).f[1], k.level / 256.0f - 1) << "line " << k.line;
}

TEST(SpectrumPlane, PeakAverageAndDecayLines)
{
    struct Line {
        const char* name;
        void (*draw)(const AnalysisState&, int);
        // A pointer to one member array, so a single loop can check each row against its own draw
        // function.
        uint16_t (AnalysisState::*row)[2][kBinRow];
        int r, g, b;
    };
    const Line lines[] = {
        {"peak", DrawPeakLine, &AnalysisState::specPeak, 96, 16, 16},
        {"average", DrawAverageLine, &AnalysisState::specAverage, 240, 144, 16},
        {"decay", DrawDecayLine, &AnalysisState::specDecay, 160, 240, 160},
    };
    auto s = Analyser();
    // Each row and channel different, so a line drawn from the wrong one shows.
    for (int c = 0; c < 2; ++c)
        for (int j = 1; j <= kBins; ++j) {
            // Each formula differs per row and per channel, so a line drawn from the wrong source
            // cannot match.
            s->specPeak[c][j] = static_cast<uint16_t>((j * 3 + 100 * c) % 500);
            s->specAverage[c][j] = static_cast<uint16_t>((j * 5 + 7 + 50 * c) % 600);
            s->specDecay[c][j] = static_cast<uint16_t>((j * 11 + 1 + 30 * c) % 700);
        }
    for (const auto& line : lines) {
        for (int c : {0, 1}) {
            test::ClearGLCalls();
            line.draw(*s, c);
            // From the base line under bin 1 up to bin 1's level, then bin to bin up to 191.
            const uint16_t* row = (s.get()->*line.row)[c];
            std::vector<Want> want = {Bytes(line.r, line.g, line.b), Begin(GL_LINES)};
            // The first segment rises from the base line at -1 to bin 1's level at the same X.
            // Each later segment joins bin j - 1 to bin j, giving 191 segments.
            float px = AxisX(s->binX[1], c), py = -1;
            for (int j = 1; j <= 191; ++j) {
                want.push_back(Vertex(px, py, 0));
                px = AxisX(s->binX[j], c);
                py = row[j] / 256.0f - 1;
                want.push_back(Vertex(px, py, 0));
            }
            want.push_back(End());
            ExpectCalls(want, std::string(line.name) + " line, channel " + std::to_string(c));
        }
    }
}

TEST(Polar, MonoAntiPhaseAndSilence)
{
    struct Case {
        const char* name;
        int l, r;
    };
    // Every shown slot of both channels holds 128 plus the given offset, so every point of a case
    // lies at the same place.
    for (const Case c : {Case{"mono", 40, 40}, Case{"anti-phase", 40, -40}, Case{"silence", 0, 0}}) {
        auto s = Analyser();
        for (int i = 0; i < 192; ++i) {
            s->frameWindow[i] = static_cast<uint8_t>(128 + c.l);
            s->frameWindow[kWindowSlots + i] = static_cast<uint8_t>(128 + c.r);
        }
        test::ClearGLCalls();
        DrawPolar(*s);
        const auto points = Blocks(GL_POINTS);
        // The view records exactly two GL_POINTS blocks; only their first vertices are checked for
        // mono and anti-phase.
        ASSERT_EQ(points.size(), 2u);
        const GLCall first = points[0][0], second = points[1][0];
        if (std::string(c.name) == "mono") {
            EXPECT_NEAR(first.f[0], 0, 0.002) << "a dot at the centre";
            EXPECT_NEAR(first.f[1], 0, 0.002);
            EXPECT_NEAR(second.f[0], 0, 1e-6) << "a vertical line";
            EXPECT_NEAR(second.f[1], c.l / 256.0f, 1e-6);
        } else if (std::string(c.name) == "anti-phase") {
            // Equal but opposite channels put the first block's point on the horizontal axis at
            // the offset, 40/256.
            EXPECT_NEAR(first.f[0], c.l / 256.0f, 1e-6) << "a horizontal line";
            EXPECT_NEAR(first.f[1], 0, 1e-6);
        } else {
            // With both channels at 128, every vertex of both blocks must sit at the origin.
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
    // Only bin 1 differs between the channels. Equal levels give 0, a louder left goes negative
    // and a louder right goes positive, and 300 against 0 reaches ±1.
    for (const Case c : {Case{0, 0, 0}, Case{300, 0, -1}, Case{0, 300, 1}, Case{100, 300, 32.0f / 64}, Case{300, 100, -32.0f / 64}}) {
        auto s = Analyser();
        s->specDecay[0][1] = c.L;
        s->specDecay[1][1] = c.R;
        test::ClearGLCalls();
        DrawStereoDifference(*s, false);
        // The first quad's first vertex is the bar's end, compared exactly.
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
        // These cases match a difference divided by four and truncated toward zero: ±3 gives 0 and
        // ±4 gives ±1/256.
        auto s = Analyser();
        s->levelSum[0] = c.left;
        s->levelSum[1] = c.right;
        test::ClearGLCalls();
        DrawBalanceMeter(*s, false);
        EXPECT_EQ(Blocks(GL_QUADS).at(0)[0].f[0], c.balance) << c.left << " " << c.right;
    }
    // Sum bar h = levelSum >> 1 coloured by h >> 1; change bar h = levelDelta >> 1 coloured by h.
    auto s = Analyser();
    // levelSum 1 halves to height 0, and its colour level is 0 as well.
    s->levelSum[1] = 1;
    s->levelDelta[1] = 400;
    test::ClearGLCalls();
    // The sum bar's quad is recorded first and the change bar's second; the indices below rely on
    // that order.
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
    // Level 200 is the change bar's height, 400 >> 1.
    EXPECT_EQ(colours[1].f[0], 32 / 256.0f) << "change colour of level 200: (32, 255, 0)";
    EXPECT_EQ(colours[1].f[1], 255 / 256.0f);

    // Widths: the sum bar 16 units outwards, the change bar 8, on each side.
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        // Channel 0's bars grow toward negative X and channel 1's toward positive X.
        const float side = c == 0 ? -1.0f : 1.0f;
        test::ClearGLCalls();
        DrawSumMeter(*s, c, false);
        DrawChangeMeter(*s, c, false);
        const auto bars = Blocks(GL_QUADS);
        ASSERT_EQ(bars.size(), 2u);
        // Each bar starts at x 0, and its far edge lies 16 or 8 axis units out on that channel's
        // side.
        for (const auto& [bar, width] : {std::pair{bars[0], 16.0f}, std::pair{bars[1], 8.0f}}) {
            EXPECT_EQ(bar[0].f[0], 0.0f);
            EXPECT_EQ(bar[1].f[0], width * side / 256);
            EXPECT_EQ(bar[2].f[0], width * side / 256);
            EXPECT_EQ(bar[3].f[0], 0.0f);
        }
    }
}

} // namespace
} // namespace korvane
