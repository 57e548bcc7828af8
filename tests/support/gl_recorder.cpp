#include "support/gl_recorder.h"

#include <GL/gl.h>

namespace korvane::test {

std::vector<GLCall>& GLCalls()
{
    static std::vector<GLCall> calls;
    return calls;
}

void ClearGLCalls()
{
    GLCalls().clear();
}

namespace {

void Record(const char* op, std::initializer_list<float> f = {}, unsigned u = 0, std::string text = {})
{
    GLCall c;
    c.op = op;
    int i = 0;
    for (float v : f) c.f[i++] = v;
    c.u = u;
    c.text = std::move(text);
    GLCalls().push_back(std::move(c));
}

} // namespace
} // namespace korvane::test

using korvane::test::Record;

namespace {

// The client arrays as the views set them (floats only).
bool vertexArrayOn = false, colourArrayOn = false;
GLint vertexSize = 3, colourSize = 3;
const GLfloat* vertices = nullptr;
const GLfloat* colours = nullptr;

} // namespace

extern "C" {
void glBegin(GLenum mode) { Record("glBegin", {}, mode); }
void glEnd() { Record("glEnd"); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { Record("glVertex3f", {x, y, z}); }
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { Record("glColor3f", {r, g, b}); }
void glPushMatrix() { Record("glPushMatrix"); }
void glPopMatrix() { Record("glPopMatrix"); }
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { Record("glTranslatef", {x, y, z}); }
void glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) { Record("glRotatef", {a, x, y, z}); }
void glRasterPos2f(GLfloat x, GLfloat y) { Record("glRasterPos2f", {x, y}); }
void glListBase(GLuint base) { Record("glListBase", {}, base); }
void glCallLists(GLsizei n, GLenum, const GLvoid* lists)
{
    Record("glCallLists", {}, static_cast<unsigned>(n), std::string(static_cast<const char*>(lists), static_cast<size_t>(n)));
}
void glPushAttrib(GLbitfield mask) { Record("glPushAttrib", {}, mask); }
void glPopAttrib() { Record("glPopAttrib"); }
void glEnable(GLenum cap) { Record("glEnable", {}, cap); }
void glDisable(GLenum cap) { Record("glDisable", {}, cap); }

// Array draws are recorded as the calls they stand for: glBegin, then per
// vertex its colour (when the colour array is on) and the vertex, glEnd (a
// glBegin and glEnd a quad for GL_QUADS). The tests read them as they read
// vertex-by-vertex drawing.
void glEnableClientState(GLenum array) { (array == GL_VERTEX_ARRAY ? vertexArrayOn : colourArrayOn) = true; }
void glDisableClientState(GLenum array) { (array == GL_VERTEX_ARRAY ? vertexArrayOn : colourArrayOn) = false; }
void glVertexPointer(GLint size, GLenum, GLsizei, const GLvoid* p)
{
    vertexSize = size;
    vertices = static_cast<const GLfloat*>(p);
}
void glColorPointer(GLint size, GLenum, GLsizei, const GLvoid* p)
{
    colourSize = size;
    colours = static_cast<const GLfloat*>(p);
}
void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    Record("glBegin", {}, mode);
    for (GLint i = first; i < first + count; ++i) {
        // Quads are independent: each reads as drawn on its own.
        if (mode == GL_QUADS && i > first && (i - first) % 4 == 0) {
            Record("glEnd");
            Record("glBegin", {}, mode);
        }
        if (colourArrayOn) {
            const GLfloat* c = colours + i * colourSize;
            Record("glColor3f", {c[0], c[1], c[2]});
        }
        if (vertexArrayOn) {
            const GLfloat* v = vertices + i * vertexSize;
            Record("glVertex3f", {v[0], v[1], vertexSize > 2 ? v[2] : 0.0f});
        }
    }
    Record("glEnd");
}
}
