// The views drawn from arrays are, pixel for pixel, the views drawn vertex by
// vertex, in the display's own OpenGL (Mesa's llvmpipe under Xvfb).
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <QWindow>

#include <memory>
#include <vector>

#include "analysis/freq_axis.h"
#include "analysis/transform_tables.h"
#include "render/gl_text.h"
#include "render/level_colour.h"
#include "render/render_frame.h"
#include "shell/gl_context.h"
#include "shell/gl_font.h"
#include "support/analysis_fixture.h"

namespace korvane {
namespace {

// The stage's size in pixels; the lit-pixel thresholds below are fractions of kW*kH = 400000, so a
// tenth is 40000 pixels and a twentieth 20000.
constexpr int kW = 800, kH = 500;

// The waterfall as it was drawn before arrays: a glColor and two
// glVertex calls a bin, one glBegin/glEnd a strip.
void DrawVertexByVertex(const AnalysisState& s, float spinAngle, bool rot8)
{
    glPushMatrix();
    // The rotation depends on rot8: a spin of spinAngle about z, or a fixed -20° tilt about x;
    // both then add 50° about x.
    glTranslatef(0, 0.9f, -2.5f);
    if (rot8)
        glRotatef(spinAngle, 0, 0, 1);
    else
        glRotatef(-20, 1, 0, 0);
    glRotatef(50, 1, 0, 0);
    const auto& h = s.sonoHistory;
    // Row 0 has no row before it, so strips start at k = 1, each joining row k-1 (one twelfth
    // further back) to row k; z = (k - kSonoRows)/24 puts the newest row, k = kSonoRows-1, at
    // -1/24.
    for (int k = 1; k < kSonoRows; ++k) {
        const float z = static_cast<float>(k - kSonoRows) / 24;
        glBegin(GL_QUAD_STRIP);
        // Bin 0 is skipped; x is binX[j]/128 - 2, so binX 256 lands at x = 0.
        for (int j = 1; j < kBins; ++j) {
            const float x = s.binX[j] / 128.0f - 2;
            // One colour a bin, from row k's level, set before both vertices so both take it;
            // heights are level/1024 - 1, so level 400 sits at -0.609375.
            LevelColour(h[k][j]);
            glVertex3f(x, h[k - 1][j] / 1024.0f - 1, z - 1 / 12.0f);
            glVertex3f(x, h[k][j] / 1024.0f - 1, z);
        }
        glEnd();
    }
    glPopMatrix();
}

// Shifts p left by 256, then a further 256 left for channel 0 or right for channel 1: p = 256
// gives -256 for c = 0 and 256 for c = 1, so the two channels sit side by side in units of 1/256.
int32_t AxisX(int32_t p, int c)
{
    return p - 256 + 256 * (2 * c - 1);
}

// A level line as it was drawn before arrays: two glVertex calls a segment.
void LineVertexByVertex(const AnalysisState& s, int c, const uint16_t* row)
{
    // The line starts on the floor (py = -1) at bin 1; each pass emits the previous point and then
    // the new one, so the segments join end to end and the first one rises straight up from the
    // floor at bin 1.
    glBegin(GL_LINES);
    float px = AxisX(s.binX[1], c) / 256.0f, py = -1;
    for (int j = 1; j < kBins; ++j) {
        glVertex3f(px, py, 0);
        px = AxisX(s.binX[j], c) / 256.0f;
        py = row[j] / 256.0f - 1;
        glVertex3f(px, py, 0);
    }
    glEnd();
}

// The bars, caps and labels as they were drawn before arrays: a glBegin a quad.
void BarsVertexByVertex(const AnalysisState& s, int c, const SceneSwitches& sw, uint32_t fontBase)
{
    const uint16_t* peak = s.specPeak[c];
    int32_t lastLabelX = 0;
    int lastLabelBin = 0;
    for (int j = 1; j < kBins; ++j) {
        // A bar runs from bin j's start to one unit before bin j+1's start; where both land on the
        // same unit, it is widened to one so that the quad keeps a width.
        const int32_t xa = AxisX(s.binX[j], c);
        int32_t xb = AxisX(s.binX[j + 1] - 1, c);
        if (xa == xb) xb = xa + 1;
        const float h = s.specNow[c][j] / 256.0f - 1;
        // With colours off, the bars keep whatever colour the caller left current.
        if (sw.col) LevelColour(s.specDecay[c][j]);
        glBegin(GL_QUADS);
        glVertex3f(xa / 256.0f, h, 0);
        glVertex3f(xb / 256.0f, h, 0);
        glVertex3f(xb / 256.0f, -1, 0);
        glVertex3f(xa / 256.0f, -1, 0);
        glEnd();
        // A peak aged 80 or more gets neither a cap nor a label; the spectrum test gives every
        // seventh bin an age of 90.
        if (s.peakAge[c][j] >= 80) continue;
        const uint16_t pk = peak[j];
        // With labels on, a nonzero peak never gets a cap: it is labelled only if it is no lower
        // than the next bin's peak and it is either the first label, more than 30 units right of
        // the last one, or higher than the last labelled peak.
        if (sw.Hz && pk > 0) {
            if (pk < peak[j + 1]) continue;
            const bool label = lastLabelBin == 0 || xa - lastLabelX > 30 || pk > peak[lastLabelBin];
            if (!label) continue;
            BeginText();
            PrintText(fontBase, HzLabel(j, s.window.timeScale, '.').text, xa / 256.0f, pk / 256.0f - 1);
            EndText();
            lastLabelX = xa;
            lastLabelBin = j;
            continue;
        }
        // The cap is two units tall, from pk to pk+2, which is 2/256 in GL units.
        glBegin(GL_QUADS);
        glVertex3f(xa / 256.0f, pk / 256.0f - 1, 0);
        glVertex3f(xb / 256.0f, pk / 256.0f - 1, 0);
        glVertex3f(xb / 256.0f, (pk + 2) / 256.0f - 1, 0);
        glVertex3f(xa / 256.0f, (pk + 2) / 256.0f - 1, 0);
        glEnd();
    }
}

struct Stage {
    std::unique_ptr<QWindow> window = std::make_unique<QWindow>();
    GLRC rc = nullptr;

    Stage()
    {
        window->resize(kW, kH);
        rc = CreateGLContext(window.get(), opDoubleBuffered, 32, 24, 0, 0, 0, 0);
        window->show();
        ActivateGLContext(window.get(), rc);
        // Depth testing lets nearer strips hide farther ones; both drawings are compared under it.
        glEnable(GL_DEPTH_TEST);
    }
    ~Stage() { DeactivateGLContext(); }   // the window owns the context

    // The back buffer after `draw`, from the frame's camera.
    template <typename Draw>
    std::vector<uint8_t> Picture(Draw draw)
    {
        // The viewport, projection (45°, aspect 1.6), clear and camera are all reset on every
        // call, so both drawings start from the same state.
        glViewport(0, 0, kW, kH);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(45.0, double(kW) / kH, 0.1, 100.0);
        glMatrixMode(GL_MODELVIEW);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        glTranslatef(0, -1, -4.9f);
        draw();
        // glFinish makes sure the drawing is complete before the pixels are read.
        glFinish();
        std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
        // The buffers are never swapped, so the picture is still in the back buffer.
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
};

// Pixels that differ, and pixels lit in `before`.
std::pair<size_t, size_t> Compare(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after)
{
    // Only RGB is compared and alpha is ignored; a pixel counts as lit if any of its colour bytes
    // in `before` is nonzero.
    size_t lit = 0, differ = 0;
    for (size_t i = 0; i < before.size(); i += 4) {
        lit += before[i] | before[i + 1] | before[i + 2] ? 1 : 0;
        differ += before[i] != after[i] || before[i + 1] != after[i + 1] || before[i + 2] != after[i + 2];
    }
    return {differ, lit};
}

TEST(WaterfallPixels, ArraysDrawExactlyWhatVertexByVertexDrew)
{
    Stage stage;
    auto s = test::FreshAnalyser();
    FillBinX(s->binX);
    // A busy history: every colour of the ramp, heights all over.
    for (int row = 0; row < kSonoRows; ++row)
        for (int b = 1; b <= kBins; ++b) s->sonoHistory[row][b] = static_cast<uint16_t>((row * 7 + b * 13) % 400);
    // Both orientations are drawn twice on the same stage, once vertex by vertex and once from
    // arrays.
    for (const bool rot8 : {false, true}) {
        SCOPED_TRACE(rot8 ? "spinning" : "tilted");
        const auto before = stage.Picture([&] { DrawVertexByVertex(*s, 33.3f, rot8); });
        const auto after = stage.Picture([&] { DrawSonogram(*s, 33.3f, rot8, false); });
        size_t lit = 0, differ = 0;
        for (size_t i = 0; i < before.size(); i += 4) {
            lit += before[i] | before[i + 1] | before[i + 2] ? 1 : 0;
            differ += before[i] != after[i] || before[i + 1] != after[i + 1] || before[i + 2] != after[i + 2];
        }
        // 40000 pixels, so a blank picture cannot pass as a match.
        EXPECT_GT(lit, size_t(kW) * kH / 10) << "the waterfall covers a good part of the picture";
        EXPECT_EQ(differ, 0u) << "pixels that differ";
    }
    // The last drawing was the spinning one from arrays; its current colour must equal the one
    // LineVertexByVertex's twin would leave, which is the colour of the last row's last bin, green
    // byte over 256.
    std::vector<float> colour(4);
    glGetFloatv(GL_CURRENT_COLOR, colour.data());
    const Rgb last = LevelColourBytes(s->sonoHistory[kSonoRows - 1][kBins - 1]);
    EXPECT_FLOAT_EQ(colour[1], last.g / 256.0f) << "the colour left current is the last strip's last";
}

// The bars with their caps and labels, and the three level lines, both
// channels, with the colours on and off: a busy spectrum where every bar has
// a cap or a label, some tall enough to meet their neighbours' caps.
TEST(SpectrumPixels, ArraysDrawExactlyWhatVertexByVertexDrew)
{
    Stage stage;
    uint32_t fontBase = 0;
    // The display lists at fontBase draw the frequency labels in both drawings.
    BuildFontLists(fontBase, "Arial");
    auto s = test::FreshAnalyser();
    FillBinX(s->binX);
    for (int c = 0; c < 2; ++c)
        for (int b = 1; b <= kBins; ++b) {
            // Each bar's peak is 0 to 12 above it ((b%5)*3), and every seventh bin's peak is aged
            // 90, so it gets neither a cap nor a label.
            s->specNow[c][b] = static_cast<uint16_t>((b * 37 + c * 11) % 480);
            s->specDecay[c][b] = static_cast<uint16_t>((b * 53 + c * 7) % 400);
            s->specAverage[c][b] = static_cast<uint16_t>((b * 29) % 300);
            s->specPeak[c][b] = static_cast<uint16_t>(s->specNow[c][b] + (b % 5) * 3);
            s->peakAge[c][b] = static_cast<uint16_t>(b % 7 == 0 ? 90 : b % 4);
        }
    for (const bool col : {true, false})
        for (const bool hz : {true, false}) {
            SCOPED_TRACE(std::string(col ? "colours" : "no colours") + (hz ? ", labels" : ", caps"));
            SceneSwitches sw;
            sw.col = col;
            sw.Hz = hz;
            auto draw = [&](bool arrays) {
                for (int c = 0; c < 2; ++c) {
                    // The same green is set before each channel, so uncoloured bars start from the
                    // same colour in both drawings.
                    glColor3f(32 / 256.0f, 96 / 256.0f, 16 / 256.0f);
                    if (arrays) {
                        DrawBars(*s, c, sw, fontBase, '.');
                        DrawPeakLine(*s, c);
                        DrawAverageLine(*s, c);
                    } else {
                        BarsVertexByVertex(*s, c, sw, fontBase);
                        // The vertex-by-vertex path sets the line colours itself; the array calls
                        // must produce the same colours on their own.
                        glColor3f(96 / 256.0f, 16 / 256.0f, 16 / 256.0f);
                        LineVertexByVertex(*s, c, s->specPeak[c]);
                        glColor3f(240 / 256.0f, 144 / 256.0f, 16 / 256.0f);
                        LineVertexByVertex(*s, c, s->specAverage[c]);
                    }
                }
            };
            const auto before = stage.Picture([&] { draw(false); });
            std::vector<float> colourBefore(4), colourAfter(4);
            // The colour left current after each drawing is read so that the two can be compared
            // at the end.
            glGetFloatv(GL_CURRENT_COLOR, colourBefore.data());
            const auto after = stage.Picture([&] { draw(true); });
            glGetFloatv(GL_CURRENT_COLOR, colourAfter.data());
            const auto [differ, lit] = Compare(before, after);
            // 20000 pixels, half the waterfall's threshold.
            EXPECT_GT(lit, size_t(kW) * kH / 20) << "the bars cover a good part of the picture";
            EXPECT_EQ(differ, 0u) << "pixels that differ";
            EXPECT_EQ(colourAfter, colourBefore) << "the colour left current";
        }
}

} // namespace
} // namespace korvane
