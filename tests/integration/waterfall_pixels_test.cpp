// The waterfall drawn from arrays is, pixel for pixel, the waterfall drawn
// vertex by vertex, in the display's own OpenGL (Mesa's llvmpipe under Xvfb).
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <QWindow>

#include <memory>
#include <vector>

#include "analysis/freq_axis.h"
#include "render/level_colour.h"
#include "render/render_frame.h"
#include "shell/gl_context.h"
#include "support/analysis_fixture.h"

namespace korvane {
namespace {

constexpr int kW = 800, kH = 500;

// The waterfall as it was drawn before arrays: a glColor and two
// glVertex calls a bin, one glBegin/glEnd a strip.
void DrawVertexByVertex(const AnalysisState& s, float spinAngle, bool rot8)
{
    glPushMatrix();
    glTranslatef(0, 0.9f, -2.5f);
    if (rot8)
        glRotatef(spinAngle, 0, 0, 1);
    else
        glRotatef(-20, 1, 0, 0);
    glRotatef(50, 1, 0, 0);
    const auto& h = s.sonoHistory;
    for (int k = 1; k < kSonoRows; ++k) {
        const float z = static_cast<float>(k - kSonoRows) / 24;
        glBegin(GL_QUAD_STRIP);
        for (int j = 1; j < kBins; ++j) {
            const float x = s.binX[j] / 128.0f - 2;
            LevelColour(h[k][j]);
            glVertex3f(x, h[k - 1][j] / 1024.0f - 1, z - 1 / 12.0f);
            glVertex3f(x, h[k][j] / 1024.0f - 1, z);
        }
        glEnd();
    }
    glPopMatrix();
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
        glEnable(GL_DEPTH_TEST);
    }
    ~Stage() { DeactivateGLContext(); }   // the window owns the context

    // The back buffer after `draw`, from the frame's camera.
    template <typename Draw>
    std::vector<uint8_t> Picture(Draw draw)
    {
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
        glFinish();
        std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
};

TEST(WaterfallPixels, ArraysDrawExactlyWhatVertexByVertexDrew)
{
    Stage stage;
    auto s = test::FreshAnalyser();
    FillBinX(s->binX);
    // A busy history: every colour of the ramp, heights all over.
    for (int row = 0; row < kSonoRows; ++row)
        for (int b = 1; b <= kBins; ++b) s->sonoHistory[row][b] = static_cast<uint16_t>((row * 7 + b * 13) % 400);
    for (const bool rot8 : {false, true}) {
        SCOPED_TRACE(rot8 ? "spinning" : "tilted");
        const auto before = stage.Picture([&] { DrawVertexByVertex(*s, 33.3f, rot8); });
        const auto after = stage.Picture([&] { DrawSonogram(*s, 33.3f, rot8, false); });
        size_t lit = 0, differ = 0;
        for (size_t i = 0; i < before.size(); i += 4) {
            lit += before[i] | before[i + 1] | before[i + 2] ? 1 : 0;
            differ += before[i] != after[i] || before[i + 1] != after[i + 1] || before[i + 2] != after[i + 2];
        }
        EXPECT_GT(lit, size_t(kW) * kH / 10) << "the waterfall covers a good part of the picture";
        EXPECT_EQ(differ, 0u) << "pixels that differ";
    }
    std::vector<float> colour(4);
    glGetFloatv(GL_CURRENT_COLOR, colour.data());
    const Rgb last = LevelColourBytes(s->sonoHistory[kSonoRows - 1][kBins - 1]);
    EXPECT_FLOAT_EQ(colour[1], last.g / 256.0f) << "the colour left current is the last strip's last";
}

} // namespace
} // namespace korvane
