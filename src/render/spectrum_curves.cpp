// The spectrum plane: the level grid, the bars with peak caps or labels, and
// the peak, average and decay lines of each channel's half.
#include <GL/gl.h>

#include "analysis/freq_axis.h"
#include "analysis/transform_tables.h"
#include "render/gl_text.h"
#include "render/level_colour.h"
#include "render/render_frame.h"
#include "render/vertex_arrays.h"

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

// One array draw of the row's 190 segments, in the current colour.
void DrawLine(const AnalysisState& s, int c, const uint16_t* row)
{
    float vertex[2 * (kBins - 1)][3];
    float px = AxisX(s.binX[1], c) / 256.0f, py = -1;
    for (int j = 1; j < kBins; ++j) {
        float* from = vertex[2 * (j - 1)];
        float* to = vertex[2 * (j - 1) + 1];
        from[0] = px;
        from[1] = py;
        px = AxisX(s.binX[j], c) / 256.0f;
        py = row[j] / 256.0f - 1;
        to[0] = px;
        to[1] = py;
        from[2] = to[2] = 0;
    }
    DrawVertexArrays(GL_LINES, vertex, 2 * (kBins - 1));
}

// The bars and caps of one half, gathered and drawn as one array of quads
// between the labels (text is drawn where it falls in the order, so that
// what overlaps wins as before). Each quad in its bar's colour when the
// colours are on, else in the current colour.
class Quads {
public:
    explicit Quads(bool colours) : colours_(colours) {}
    void Add(float x0, float x1, float y0, float y1, Rgb c)
    {
        const float corner[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (const auto& xy : corner) {
            float* v = vertex_[n_];
            v[0] = xy[0];
            v[1] = xy[1];
            v[2] = 0;
            ColourComponents(c, colour_[n_++]);
        }
    }
    // Draws what was gathered; the colour left current is the last quad's,
    // as drawing quad by quad left it.
    void Flush()
    {
        if (n_ == 0) return;
        DrawVertexArrays(GL_QUADS, vertex_, n_, colours_ ? colour_ : nullptr);
        if (colours_) glColor3f(colour_[n_ - 1][0], colour_[n_ - 1][1], colour_[n_ - 1][2]);
        n_ = 0;
    }

private:
    static constexpr int kMost = 2 * 4 * (kBins - 1);   // a bar and a cap a bin
    float vertex_[kMost][3];
    float colour_[kMost][3];
    int n_ = 0;
    bool colours_;
};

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
    Quads quads(sw.col);
    LabelRun labels(fontBase);
    for (int j = 1; j < kBins; ++j) {
        const int32_t xa = AxisX(s.binX[j], c);
        int32_t xb = AxisX(s.binX[j + 1] - 1, c);
        if (xa == xb) xb = xa + 1;
        const float h = s.specNow[c][j] / 256.0f - 1;
        const Rgb colour = sw.col ? LevelColourBytes(s.specDecay[c][j]) : Rgb{};
        quads.Add(xa / 256.0f, xb / 256.0f, h, -1, colour);

        if (s.peakAge[c][j] >= 80) continue;
        const uint16_t pk = peak[j];
        if (sw.Hz && pk > 0) {
            if (pk < peak[j + 1]) continue;
            const bool label = lastLabelBin == 0 || xa - lastLabelX > 30 || pk > peak[lastLabelBin];
            if (!label) continue;
            quads.Flush();
            labels.Print(HzLabel(j, timeScale, decimalSeparator).text, xa / 256.0f, pk / 256.0f - 1);
            lastLabelX = xa;
            lastLabelBin = j;
            continue;
        }
        quads.Add(xa / 256.0f, xb / 256.0f, pk / 256.0f - 1, (pk + 2) / 256.0f - 1, colour);
    }
    quads.Flush();
}

} // namespace korvane
