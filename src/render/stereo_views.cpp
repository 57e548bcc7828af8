// The raw samples and the relation of the two channels: waveforms, mid and
// side scopes, polar views and the stereo-difference spectrum. Only slots 0
// to 191 of each row, the older half of the window, are shown.
#include <GL/gl.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "render/level_colour.h"
#include "render/render_frame.h"
#include "render/vertex_arrays.h"

namespace korvane {
namespace {

struct Range {
    // Both ends start inverted so that the first Add sets them both; a Range with no Add keeps lo
    // above hi.
    int lo = 9999, hi = -9999;
    void Add(int v)
    {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
};

// The eight extents of a polar view, each kept by the points of one quadrant.
struct Extents {
    // e[0] is unused. The extents start at 0, so a quadrant with no points keeps its bars at the
    // centre.
    float e[9] = {};
    void Add(float x, float y)
    {
        // A point on an axis counts in two quadrants, and the origin counts in all four.
        if (x <= 0 && y <= 0) {
            if (x < e[1]) e[1] = x;
            if (y < e[2]) e[2] = y;
        }
        if (x >= 0 && y <= 0) {
            if (x > e[3]) e[3] = x;
            if (y < e[4]) e[4] = y;
        }
        if (x <= 0 && y >= 0) {
            if (x < e[5]) e[5] = x;
            if (y > e[6]) e[6] = y;
        }
        if (x >= 0 && y >= 0) {
            if (x > e[7]) e[7] = x;
            if (y > e[8]) e[8] = y;
        }
    }
    // Four thin bars: at the bottom from e[1] to e[3], at the top from e[5] to e[7], at the left
    // spanning e[2] to e[6], and at the right spanning e[4] to e[8].
    void Draw(float zb) const
    {
        glBegin(GL_QUADS);
        glVertex3f(e[1], -0.55f, zb);
        glVertex3f(e[3], -0.55f, zb);
        glVertex3f(e[3], -0.5f, zb);
        glVertex3f(e[1], -0.5f, zb);
        glVertex3f(e[5], 0.55f, zb);
        glVertex3f(e[7], 0.55f, zb);
        glVertex3f(e[7], 0.5f, zb);
        glVertex3f(e[5], 0.5f, zb);
        glVertex3f(-0.55f, e[2], zb);
        glVertex3f(-0.5f, e[2], zb);
        glVertex3f(-0.5f, e[6], zb);
        glVertex3f(-0.55f, e[6], zb);
        glVertex3f(0.55f, e[4], zb);
        glVertex3f(0.5f, e[4], zb);
        glVertex3f(0.5f, e[8], zb);
        glVertex3f(0.55f, e[8], zb);
        glEnd();
    }
};

void GuideLines(float x0, float x1, float y0, float y1, float ym)
{
    glBegin(GL_LINES);
    glVertex3f(x0, y0, 0);
    glVertex3f(x1, y0, 0);
    glVertex3f(x0, y1, 0);
    glVertex3f(x1, y1, 0);
    glVertex3f(x0, ym, 0);
    glVertex3f(x1, ym, 0);
    glEnd();
}

// An upward scope of the mid or side signal: a point per slot (the slot gives
// the height), a bar over the points' range and a marker of the mean below.
template <class Value>
void Scope(Value value, std::array<float, 3> colour, float pointZ, float firstBarZ, float barZ, int marker,
           float markerZ)
{
    glColor3f(colour[0], colour[1], colour[2]);
    Range range;
    float points[192][3];
    // i starts at 1, so slot k sits at height (k+1)/256 and the 192 slots reach 0.75.
    for (int i = 1; i <= 192; ++i) {
        const int v = value(i - 1);
        range.Add(v);
        points[i - 1][0] = v / 256.0f;
        points[i - 1][1] = i / 256.0f;
        points[i - 1][2] = pointZ;
    }
    DrawVertexArrays(GL_POINTS, points, 192);
    glBegin(GL_QUADS);
    glVertex3f(range.lo / 256.0f, 0.75f, firstBarZ);
    glVertex3f(range.lo / 256.0f, 200 / 256.0f, barZ);
    glVertex3f(range.hi / 256.0f, 200 / 256.0f, barZ);
    glVertex3f(range.hi / 256.0f, 0.75f, barZ);
    glEnd();
    glBegin(GL_LINES);
    glVertex3f(marker / 256.0f, -0.125f, markerZ);
    glVertex3f(marker / 256.0f, 0, markerZ);
    glEnd();
}

const uint8_t* Row(const AnalysisState& s, int c)
{
    // Each channel's slots follow one another in frameWindow: left from 0, right from
    // kWindowSlots.
    return s.frameWindow + c * kWindowSlots;
}

// One polar view: a point per slot from its centred samples, then the
// view's extent bars, all in the points' colour.
template <class Point>
void PolarTrace(const uint8_t* L, const uint8_t* R, std::array<float, 3> colour, float pointZ, float barZ, Point point)
{
    Extents extents;
    glColor3f(colour[0], colour[1], colour[2]);
    float points[192][3];
    for (int i = 0; i < 192; ++i) {
        // Samples are centred on 128 first, so silence lands at the origin in both polar views.
        const auto [x, y] = point(L[i] - 128, R[i] - 128);
        points[i][0] = x;
        points[i][1] = y;
        points[i][2] = pointZ;
        extents.Add(x, y);
    }
    DrawVertexArrays(GL_POINTS, points, 192);
    extents.Draw(barZ);
}

} // namespace

void SettleDcLevel(AnalysisState& s, int c)
{
    const uint8_t* row = Row(s, c);
    float sum = 0;
    // Each sample is divided before it is added, so sum ends as the mean of the 192 slots, between
    // 0 and 255.
    for (int i = 0; i < 192; ++i) sum = sum + row[i] / 192.0f;
    // Each call moves the level a quarter of the way to the mean: from 100 with a mean of 140 it
    // becomes 110.
    s.dcLevel[c] = (s.dcLevel[c] * 3 + sum) / 4;
}

void DrawWaveform(AnalysisState& s, int c, bool settle)
{
    const float side = static_cast<float>(2 * c - 1);
    glPushMatrix();
    glTranslatef(2.5f * side, 1, -5);
    glColor3f(0.25f, 0.25f, 0.25f);
    GuideLines(0, 0.75f * side, 0, 1, 0.5f);

    glColor3f(1, 1, 1);
    const uint8_t* row = Row(s, c);
    Range range;
    float points[192][3];
    for (int i = 1; i <= 192; ++i) {
        const int v = row[i - 1];
        range.Add(v);
        // x scales with side, so the left waveform runs leftward from its origin and the right one
        // rightward.
        points[i - 1][0] = i / 256.0f * side;
        points[i - 1][1] = v / 256.0f;
        points[i - 1][2] = 0.01f;
    }
    DrawVertexArrays(GL_POINTS, points, 192);

    float xe = 192 * side;
    const float xf = 200 * side;
    // A sample at 0, 1, 254 or 255 counts as clipping: the range bar turns red and widens to start
    // at x 0.
    if (range.lo <= 1 || range.hi >= 254) {
        glColor3f(1, 0.1f, 0.1f);   // clipping
        xe = 0;
    }
    glBegin(GL_QUADS);
    glVertex3f(xe / 256, range.lo / 256.0f, 0);
    glVertex3f(xf / 256, range.lo / 256.0f, 0);
    glVertex3f(xf / 256, range.hi / 256.0f, 0);
    glVertex3f(xe / 256, range.hi / 256.0f, 0);
    glEnd();

    // The DC line is drawn after settling, so it shows the level this frame just updated.
    if (settle) SettleDcLevel(s, c);
    glBegin(GL_LINES);
    glVertex3f(-32 * side / 256, s.dcLevel[c] / 256, 0);
    glVertex3f(0, s.dcLevel[c] / 256, 0);
    glEnd();
    glPopMatrix();
}

void DrawMidSide(const AnalysisState& s)
{
    const uint8_t* L = Row(s, 0);
    const uint8_t* R = Row(s, 1);
    glPushMatrix();
    glTranslatef(-0.5f, 3.3f, -5);
    glColor3f(0.25f, 0.25f, 0.25f);
    glBegin(GL_LINES);
    for (float x : {0.0f, 1.0f, 0.5f}) {
        glVertex3f(x, 0, 0);
        glVertex3f(x, 0.75f, 0);
    }
    glEnd();

    // Halving matches the mid signal's halving: DC levels of 120 and 130 give a marker at 125.
    const int md = static_cast<int>(std::nearbyint(s.dcLevel[0] + s.dcLevel[1])) / 2;
    Scope([&](int k) { return (L[k] + R[k]) >> 1; }, {1, 1, 1}, 0, 0, 0, md, 0);
    // The side marker uses the side signal's scale, centred at 128: DC 120 left and 130 right give
    // 5 + 128 = 133.
    const int sd = static_cast<int>(std::nearbyint(s.dcLevel[1] - s.dcLevel[0])) / 2 + 128;
    // Integer division truncates toward zero: with R 11 below L, this gives -5 + 128 = 123, not
    // 122.
    Scope([&](int k) { return (R[k] - L[k]) / 2 + 128; }, {1, 0.25f, 0.25f}, 0.01f, 0.02f, 0.01f, sd, 0.01f);
    glPopMatrix();
}

void DrawPolar(const AnalysisState& s)
{
    const uint8_t* L = Row(s, 0);
    const uint8_t* R = Row(s, 1);
    glPushMatrix();
    glTranslatef(-2.25f, 2.8f, -3);
    glColor3f(0.5f, 0.5f, 0.5f);
    glBegin(GL_LINES);
    glVertex3f(0, -0.5f, 0);
    glVertex3f(0, 0.5f, 0);
    glVertex3f(-0.5f, 0, 0);
    glVertex3f(0.5f, 0, 0);
    glEnd();

    // With mid a and side b, both over 1024, the point is (2b cos θ, 8b sin θ) at θ = -a/(4b). rho
    // is raised from 0 to 0.001 so that a pure mid signal still gives a finite angle.
    PolarTrace(L, R, {1, 0.25f, 0.25f}, 0.01f, 0.02f, [](int l, int r) {
        const float a = (r + l) / 1024.0f, b = (l - r) / 1024.0f;
        float rho = 4 * b;
        if (rho == 0) rho = 0.001f;
        const float theta = -(a / rho);
        return std::array<float, 2>{std::cos(theta) * b * 2, std::sin(theta) * rho * 2};
    });
    // The angle is a/rho, with rho = (|l|+|r|)/256; x is 2·rho·sin and y is 2·mid·cos. rho is
    // raised from 0 so that silence does not divide by zero.
    PolarTrace(L, R, {1, 1, 1}, 0.02f, 0.01f, [](int l, int r) {
        const float a = (r - l) / 1024.0f;
        float rho = (std::abs(l) + std::abs(r)) / 256.0f;
        if (rho == 0) rho = 0.0001f;
        const float m = (l + r) / 1024.0f;
        return std::array<float, 2>{std::sin(a / rho) * rho * 2, std::cos(a / rho) * m * 2};
    });
    glPopMatrix();
}

void DrawStereoDifference(const AnalysisState& s, bool col)
{
    glPushMatrix();
    glTranslatef(3, 2.4f, -5);
    // Here the bins run up the y axis, each from binX[j] to the next bin's start, and at least one
    // unit tall.
    for (int j = 1; j < kBins; ++j) {
        const int32_t ya = s.binX[j];
        int32_t yb = s.binX[j + 1] - 1;
        if (ya == yb) yb = ya + 1;
        const int Lj = s.specDecay[0][j], Rj = s.specDecay[1][j];
        // v is the right-against-left balance scaled to ±64: L 100 and R 300 give 64·200/400 = 32,
        // a bar half a unit to the right; a silent bin gives 0.
        const int v = Lj + Rj == 0 ? 0 : (64 * (Rj - Lj)) / (Lj + Rj);
        if (col) LevelColour(static_cast<uint32_t>(Lj + Rj) >> 1);
        glBegin(GL_QUADS);
        glVertex3f(v / 64.0f, ya / 256.0f, 0);
        glVertex3f(0, ya / 256.0f, 0);
        glVertex3f(0, yb / 256.0f, 0);
        glVertex3f(v / 64.0f, yb / 256.0f, 0);
        glEnd();
    }
    glPopMatrix();
}

} // namespace korvane
