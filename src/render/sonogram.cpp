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
    for (int k = 1; k < kSonoRows; ++k) {
        // Each strip joins row k-1 at its back edge to row k at its front,
        // two row spacings deep.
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
    // Age the history; the newest row is rewritten by the analysis.
    if (age) std::memmove(s.sonoHistory[0], s.sonoHistory[1], sizeof s.sonoHistory[0] * (kSonoRows - 1));
    glPopMatrix();
}

} // namespace korvane
