#include "render/gl_text.h"

#include <GL/gl.h>

namespace korvane {

void BeginText()
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

void PrintText(uint32_t base, std::string_view text, float x, float y)
{
    glRasterPos2f(x, y);
    glListBase(base);
    glCallLists(static_cast<GLsizei>(text.size()), GL_UNSIGNED_BYTE, text.data());
}

void EndText()
{
    glPopAttrib();
}

} // namespace korvane
