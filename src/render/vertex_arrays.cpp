/*
 * Points GL's client vertex array, and the colour array when one is given, at the caller's data.
 * It draws them in one call and then turns the arrays off again.
 */
#include "render/vertex_arrays.h"

#include <GL/gl.h>

namespace korvane {

void DrawVertexArrays(uint32_t mode, const float (*vertex)[3], int n, const float (*colour)[3])
{
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertex);
    if (colour) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(3, GL_FLOAT, 0, colour);
    }
    glDrawArrays(mode, 0, n);
    if (colour) glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

} // namespace korvane
