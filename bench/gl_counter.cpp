// GL entry points that only count calls: what RenderFrame costs on the CPU to
// emit its geometry, without any driver behind it.
#include <GL/gl.h>

#include <cstdint>

namespace korvane::bench {
// The only counter, raised by every stub below and never reset here, so callers read it before and
// after the code they measure and take the difference, as render_bench does around each
// RenderFrame.
uint64_t glCallCount = 0;
}

using korvane::bench::glCallCount;

extern "C" {
// Each stub adds one and ignores its arguments, so glBegin, two glVertex3f and glEnd count 4.
void glBegin(GLenum) { ++glCallCount; }
void glEnd() { ++glCallCount; }
void glVertex3f(GLfloat, GLfloat, GLfloat) { ++glCallCount; }
void glColor3f(GLfloat, GLfloat, GLfloat) { ++glCallCount; }
void glPushMatrix() { ++glCallCount; }
void glPopMatrix() { ++glCallCount; }
void glTranslatef(GLfloat, GLfloat, GLfloat) { ++glCallCount; }
void glRotatef(GLfloat, GLfloat, GLfloat, GLfloat) { ++glCallCount; }
void glRasterPos2f(GLfloat, GLfloat) { ++glCallCount; }
void glListBase(GLuint) { ++glCallCount; }
void glCallLists(GLsizei, GLenum, const GLvoid*) { ++glCallCount; }
void glPushAttrib(GLbitfield) { ++glCallCount; }
void glPopAttrib() { ++glCallCount; }
void glEnable(GLenum) { ++glCallCount; }
void glDisable(GLenum) { ++glCallCount; }
void glEnableClientState(GLenum) { ++glCallCount; }
void glDisableClientState(GLenum) { ++glCallCount; }
// The array pointers are never read, so glDrawArrays counts as one call however many vertices it
// names.
void glVertexPointer(GLint, GLenum, GLsizei, const GLvoid*) { ++glCallCount; }
void glColorPointer(GLint, GLenum, GLsizei, const GLvoid*) { ++glCallCount; }
void glDrawArrays(GLenum, GLint, GLsizei) { ++glCallCount; }
}
