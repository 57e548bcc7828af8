// The spectrum plane: the level grid, the bars with peak caps or labels, and
// the peak, average and decay lines of each channel's half.
#include <GL/gl.h>

#include "analysis/freq_axis.h"
#include "analysis/transform_tables.h"
#include "render/gl_text.h"
#include "render/level_colour.h"
#include "render/render_frame.h"

namespace korvane {
namespace {

// An axis position moved into the channel's half, in binX units.
int32_t AxisX(int32_t p, int c)
{
    return p - 256 + 256 * (2 * c - 1);
}

void Bytes(int r, int g, int b)
{
    glColor3f(r / 256.0f, g / 256.0f, b / 256.0f);
}

void DrawLine(const AnalysisState& s, int c, const uint16_t* row)
{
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

} // namespace

void DrawDbGrid()
{
    glColor3f(0.2f, 0.2f, 0.3f);
    for (int i = 0; i <= 34; ++i) {
        const float y = MagnitudeToLevel(static_cast<uint16_t>(16 * i)) / 256.0f - 1;
        glBegin(GL_LINES);
        glVertex3f(-2, y, -0.1f);
        glVertex3f(2, y, -0.1f);
        glEnd();
    }
}

void DrawPeakLine(const AnalysisState& s, int c)
{
    Bytes(96, 16, 16);
    DrawLine(s, c, s.specPeak[c]);
}

void DrawAverageLine(const AnalysisState& s, int c)
{
    Bytes(240, 144, 16);
    DrawLine(s, c, s.specAverage[c]);
}

void DrawDecayLine(const AnalysisState& s, int c)
{
    Bytes(160, 240, 160);
    DrawLine(s, c, s.specDecay[c]);
}

void DrawBars(const AnalysisState& s, int c, const SceneSwitches& sw, uint32_t fontBase, char decimalSeparator)
{
    const uint16_t* peak = s.specPeak[c];
    int32_t lastLabelX = 0;
    int lastLabelBin = 0;
    const int32_t timeScale = s.window.timeScale.load(std::memory_order_relaxed);
    for (int j = 1; j < kBins; ++j) {
        const int32_t xa = AxisX(s.binX[j], c);
        int32_t xb = AxisX(s.binX[j + 1] - 1, c);
        if (xa == xb) xb = xa + 1;
        const float h = s.specNow[c][j] / 256.0f - 1;
        if (sw.col) LevelColour(s.specDecay[c][j]);
        glBegin(GL_QUADS);
        glVertex3f(xa / 256.0f, h, 0);
        glVertex3f(xb / 256.0f, h, 0);
        glVertex3f(xb / 256.0f, -1, 0);
        glVertex3f(xa / 256.0f, -1, 0);
        glEnd();

        if (s.peakAge[c][j] >= 80) continue;
        const uint16_t pk = peak[j];
        if (sw.Hz && pk > 0) {
            if (pk < peak[j + 1]) continue;
            const bool label = lastLabelBin == 0 || xa - lastLabelX > 30 || pk > peak[lastLabelBin];
            if (!label) continue;
            BeginText();
            PrintText(fontBase, HzLabel(j, timeScale, decimalSeparator).text, xa / 256.0f, pk / 256.0f - 1);
            EndText();
            lastLabelX = xa;
            lastLabelBin = j;
            continue;
        }
        glBegin(GL_QUADS);
        glVertex3f(xa / 256.0f, pk / 256.0f - 1, 0);
        glVertex3f(xb / 256.0f, pk / 256.0f - 1, 0);
        glVertex3f(xb / 256.0f, (pk + 2) / 256.0f - 1, 0);
        glVertex3f(xa / 256.0f, (pk + 2) / 256.0f - 1, 0);
        glEnd();
    }
}

} // namespace korvane
