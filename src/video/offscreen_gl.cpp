/*
 * Starts a desktop OpenGL context through EGL's surfaceless platform, with a pbuffer of the
 * requested size as its drawing target, and copies out what was drawn there. Start stores the
 * size, creates the display, config, context and surface in that order, and makes the context
 * current on the calling thread. Read then uses the stored size and must run on that thread. The
 * destructor frees whatever Start managed to create, even after a failed Start.
 */
#include "video/offscreen_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdio>

namespace korvane {
namespace {

// eglGetError reports the last EGL call on this thread, so this must run right after the failing
// call with no EGL call in between.
std::string EglFailure(const char* what)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(eglGetError()));
    return std::string("OpenGL cannot start without a display: ") + what + " failed (EGL error " + code + ")";
}

} // namespace

OffscreenGL::~OffscreenGL()
{
    // display_ is set only after eglInitialize succeeds, so a Start that never ran, or failed that
    // early, leaves nothing to free.
    if (!display_) return;
    const EGLDisplay d = display_;
    // The context is unbound first, and only when it is current on this thread, so it is not
    // destroyed while still current here.
    if (eglGetCurrentContext() == context_) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_) eglDestroySurface(d, surface_);
    if (context_) eglDestroyContext(d, context_);
    // The window makes each video on a thread of its own: leave nothing of it in EGL.
    eglReleaseThread();
    // The display is Mesa's one surfaceless display, shared by every
    // context of the process (a second video in the window): not terminated.
}

bool OffscreenGL::Start(int width, int height, std::string& error)
{
    width_ = width;
    height_ = height;
    const auto platformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!platformDisplay) {
        error = "OpenGL cannot start without a display: EGL has no platform displays";
        return false;
    }
    const EGLDisplay d = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        error = EglFailure("the surfaceless display");
        return false;
    }
    // Stored before the later steps so the destructor can clean up whatever they leave behind if
    // they fail.
    display_ = d;
    const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                           EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    // Only one config is asked for; found below 1 means none matches the attributes.
    if (!eglChooseConfig(d, want, &config, 1, &found) || found < 1) {
        error = EglFailure("choosing a picture format");
        return false;
    }
    // eglCreateContext makes a context for the API bound on this thread, so desktop OpenGL must be
    // bound first.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = EglFailure("desktop OpenGL");
        return false;
    }
    context_ = eglCreateContext(d, config, EGL_NO_CONTEXT, nullptr);
    if (!context_) {
        error = EglFailure("making the context");
        return false;
    }
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    surface_ = eglCreatePbufferSurface(d, config, size);
    if (!surface_) {
        error = EglFailure("a picture of that size");
        return false;
    }
    if (!eglMakeCurrent(d, surface_, surface_, context_)) {
        error = EglFailure("making the context current");
        return false;
    }
    return true;
}

bool OffscreenGL::Read(uint8_t* rgba, std::string& error) const
{
    glReadBuffer(GL_BACK);
    // With 4-byte RGBA pixels and an alignment of 4, rows carry no padding, so rgba must hold
    // width*height*4 bytes, for example 640x360 needs 921600.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Out of memory at a large size would otherwise be a black picture.
    if (const GLenum e = glGetError(); e != GL_NO_ERROR) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(e));
        error = std::string("OpenGL error ") + code;
        return false;
    }
    return true;
}

} // namespace korvane
