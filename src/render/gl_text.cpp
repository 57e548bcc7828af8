/*
 * Draws byte strings by calling one display list per byte, offset by a list base. BeginText and
 * EndText bracket one text with a full attribute save, while LabelRun sets the state and base
 * once, on its first Print.
 */
#include "render/gl_text.h"

#include <GL/gl.h>

namespace korvane {
namespace {

void TextState()
{
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

} // namespace

void BeginText()
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    TextState();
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

void LabelRun::Print(std::string_view text, float x, float y)
{
    if (!begun_) {
        // Pushed only on the first label, so a run that prints nothing pops nothing.
        glPushAttrib(GL_ENABLE_BIT | GL_LIST_BIT);
        TextState();
        glListBase(base_);
        begun_ = true;
    }
    glRasterPos2f(x, y);
    glCallLists(static_cast<GLsizei>(text.size()), GL_UNSIGNED_BYTE, text.data());
}

LabelRun::~LabelRun()
{
    if (begun_) glPopAttrib();
}

} // namespace korvane
