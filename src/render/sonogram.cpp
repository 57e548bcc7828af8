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
    // What all strips share is worked out once: the bins' x, and each strip's
    // x and z, which only its two rows' heights and colours change.
    float x[kBins];
    for (int j = 1; j < kBins; ++j) x[j] = s.binX[j] / 128.0f - 2;
    for (int j = 1; j < kBins; ++j) vertex[2 * (j - 1)][0] = vertex[2 * (j - 1) + 1][0] = x[j];
    for (int k = 1; k < kSonoRows; ++k) {
        // Each strip joins row k-1 at its back edge to row k at its front,
        // two row spacings deep, in the colour of row k.
        const float z = static_cast<float>(k - kSonoRows) / 24;
        const float zBack = z - 1 / 12.0f;
        const uint16_t* back = h[k - 1];
        const uint16_t* front = h[k];
        for (int j = 1; j < kBins; ++j) {
            float* b = vertex[2 * (j - 1)];
            float* f = b + 3;
            b[1] = back[j] / 1024.0f - 1;
            b[2] = zBack;
            f[1] = front[j] / 1024.0f - 1;
            f[2] = z;
            const float* rgb = LevelColourComponents(front[j]);
            float* c = colour[2 * (j - 1)];
            std::memcpy(c, rgb, sizeof colour[0]);
            std::memcpy(c + 3, rgb, sizeof colour[0]);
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
