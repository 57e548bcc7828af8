// The waterfall of the last 160 mono spectra behind the spectrum plane.
#include <GL/gl.h>

#include <cstring>

#include "render/level_colour.h"
#include "render/render_frame.h"

namespace korvane {

void DrawSonogram(AnalysisState& s, float spinAngle, bool rot8, bool age)
{
    glPushMatrix();
    glTranslatef(0, 0.9f, -2.5f);
    if (rot8)
        glRotatef(spinAngle, 0, 0, 1);
    else
        glRotatef(-20, 1, 0, 0);
    glRotatef(50, 1, 0, 0);
    const auto& h = s.sonoHistory;
    // Each strip is one array draw of its vertex pairs, built on the stack:
    // a few calls a strip where one call a vertex cost Mesa's front end most
    // of the frame. The pixels are those of the same strip drawn vertex by vertex.
    constexpr int kPairs = kBins - 1;
    float vertex[2 * kPairs][3];
    float colour[2 * kPairs][3];
    // The arrays stay on for all the strips: one draw a strip, nothing more.
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertex);
    glColorPointer(3, GL_FLOAT, 0, colour);
    // What all strips share is worked out once: the bins' x, and each row's
    // heights, which two strips use; a strip then only places its two rows
    // at its depth and takes its front row's colours from the ramp's table.
    for (int j = 1; j < kBins; ++j) vertex[2 * (j - 1)][0] = vertex[2 * (j - 1) + 1][0] = s.binX[j] / 128.0f - 2;
    float heights[2][kBins];
    const auto rowHeights = [&h](int k, float* y) {
        for (int j = 1; j < kBins; ++j) y[j] = h[k][j] / 1024.0f - 1;
    };
    rowHeights(0, heights[0]);
    for (int k = 1; k < kSonoRows; ++k) {
        // Each strip joins row k-1 at its back edge to row k at its front,
        // two row spacings deep, in the colour of row k.
        const float z = static_cast<float>(k - kSonoRows) / 24;
        const float zBack = z - 1 / 12.0f;
        const float* back = heights[(k - 1) & 1];
        float* front = heights[k & 1];
        rowHeights(k, front);
        const uint16_t* levels = h[k];
        for (int j = 1; j < kBins; ++j) {
            float* v = vertex[2 * (j - 1)];
            v[1] = back[j];
            v[2] = zBack;
            v[4] = front[j];
            v[5] = z;
            std::memcpy(colour[2 * (j - 1)], LevelColourPair(levels[j]), 2 * sizeof colour[0]);
        }
        glDrawArrays(GL_QUAD_STRIP, 0, 2 * kPairs);
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // The colour an array leaves is undefined: leave the last one, as drawing
    // vertex by vertex did.
    LevelColour(h[kSonoRows - 1][kBins - 1]);
    if (age) AgeSonogram(s);
    glPopMatrix();
}

void AgeSonogram(AnalysisState& s)
{
    // The newest row is rewritten by the analysis.
    std::memmove(s.sonoHistory[0], s.sonoHistory[1], sizeof s.sonoHistory[0] * (kSonoRows - 1));
}

} // namespace korvane
