#include "shell/gl_context.h"

#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>

#include <string>
#include <utility>

namespace korvane {
namespace {

// The pair current on the main thread and how often it was activated.
GLDC currentDC = nullptr;
GLRC currentRC = nullptr;
int depth = 0;

GLDC readDC = nullptr;
std::function<void()> readBeforeSwap;

} // namespace

GLRC CreateGLContext(GLDC dc, unsigned options, int colorBits, int depthBits, int stencilBits, int accumBits,
                     int auxBuffers, int layer)
{
    (void)accumBits;
    (void)auxBuffers;
    (void)layer;
    if (!dc) throw GLError("DC must not be 0");
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapBehavior(options & opDoubleBuffered ? QSurfaceFormat::DoubleBuffer : QSurfaceFormat::SingleBuffer);
    format.setStereo(options & opStereo);
    const int channel = colorBits >= 24 ? 8 : colorBits / 3;
    format.setRedBufferSize(channel);
    format.setGreenBufferSize(channel);
    format.setBlueBufferSize(channel);
    // 32 bits are red, green and blue and a spare byte: a window with alpha
    // would let a compositor (Wayland's) show what is behind it through the
    // picture, which clears to alpha 0.
    format.setAlphaBufferSize(0);
    format.setDepthBufferSize(depthBits);
    format.setStencilBufferSize(stencilBits);
    format.setSwapInterval(0);   // the frame timer paces the frames, not the display
    dc->setSurfaceType(QSurface::OpenGLSurface);
    dc->setFormat(format);
    dc->create();
    auto* rc = new QOpenGLContext(dc);
    rc->setFormat(format);
    if (!rc->create()) {
        delete rc;
        throw GLError("Could not create an OpenGL context on this display");
    }
    return rc;
}

void ActivateGLContext(GLDC dc, GLRC rc)
{
    if (!dc) throw GLError("DC must not be 0");
    if (!rc) throw GLError("RC must not be 0");
    if (depth > 0) {
        if (dc != currentDC || rc != currentRC) throw GLError("Incoherent DC/RC pair.");
        ++depth;
        return;
    }
    if (!rc->makeCurrent(dc)) throw GLError("wglMakeCurrent failed");
    currentDC = dc;
    currentRC = rc;
    depth = 1;
}

void DeactivateGLContext()
{
    if (depth == 0) return;
    if (--depth > 0) return;
    if (currentRC) currentRC->doneCurrent();
    if (QOpenGLContext::currentContext()) throw GLError("wglMakeCurrent failed");
    currentDC = nullptr;
    currentRC = nullptr;
}

int GLActivationDepth()
{
    return depth;
}

void SwapGLBuffers(GLDC dc, GLRC rc)
{
    if (!dc || !rc || !dc->isExposed()) return;
    if (readBeforeSwap && dc == readDC) std::exchange(readBeforeSwap, nullptr)();
    rc->swapBuffers(dc);
}

void BeforeNextSwap(GLDC dc, std::function<void()> read)
{
    readDC = dc;
    readBeforeSwap = std::move(read);
}

} // namespace korvane
