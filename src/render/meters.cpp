// The sum, change and balance meters.
#include <GL/gl.h>

#include "render/level_colour.h"
#include "render/render_frame.h"

namespace korvane {
namespace {

// Fills one quad at depth 0 in the current colour, with the corners taken in the order given.
void Bar(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3)
{
    glBegin(GL_QUADS);
    glVertex3f(x0, y0, 0);
    glVertex3f(x1, y1, 0);
    glVertex3f(x2, y2, 0);
    glVertex3f(x3, y3, 0);
    glEnd();
}

} // namespace

void DrawSumMeter(const AnalysisState& s, int c, bool col)
{
    // side is -1 for the left channel and +1 for the right, so each meter grows away from the
    // centre.
    const float side = static_cast<float>(2 * c - 1);
    // Halving sets the height in 256ths: a sum of 1024 gives h = 512, a bar two units tall,
    // coloured as level 256.
    const uint32_t h = s.levelSum[c] >> 1;
    glPushMatrix();
    glTranslatef(2 * side, 0.5f, -0.25f);
    if (col) LevelColour(h >> 1);
    Bar(0, h / 256.0f, 16 * side / 256, h / 256.0f, 16 * side / 256, 0, 0, 0);
    glPopMatrix();
}

void DrawChangeMeter(const AnalysisState& s, int c, bool col)
{
    const float side = static_cast<float>(2 * c - 1);
    const uint32_t h = s.levelDelta[c] >> 1;
    glPushMatrix();
    glTranslatef(2.1f * side, 0.5f, -0.25f);
    if (col) LevelColour(h);
    Bar(0, h / 256.0f, 8 * side / 256, h / 256.0f, 8 * side / 256, 0, 0, 0);
    glPopMatrix();
}

void DrawBalanceMeter(const AnalysisState& s, bool col)
{
    // The sums are made signed before subtracting, so a louder left gives a negative d: left 1000
    // and right 600 give (600 - 1000) / 4 = -100.
    const int32_t d = (static_cast<int32_t>(s.levelSum[1]) - static_cast<int32_t>(s.levelSum[0])) / 4;
    glPushMatrix();
    glTranslatef(0, 2.7f, -0.25f);
    if (col) LevelColour((s.levelSum[0] + s.levelSum[1]) >> 2);
    Bar(d / 256.0f, 0, d / 256.0f, 16 / 256.0f, 0, 16 / 256.0f, 0, 0);
    glPopMatrix();
}

} // namespace korvane
