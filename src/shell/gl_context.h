#pragma once
// The rendering context of the display panel: one Qt GL context on the
// panel's own native surface, made current and released in nested pairs.
// Main thread only. Failures throw GLError with the texts the rest of the
// program shows.
#include <functional>
#include <stdexcept>

class QOpenGLContext;
class QWindow;

namespace korvane {

struct GLError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using GLDC = QWindow*;          // the panel's drawing surface
using GLRC = QOpenGLContext*;   // the rendering context

enum GLOptions : unsigned { opDoubleBuffered = 1, opGDI = 2, opStereo = 4 };

// A context for `dc` with the closest format the display offers to the one
// asked for (RGBA, compatibility profile, so GL 1.1 and GLU work).
GLRC CreateGLContext(GLDC dc, unsigned options, int colorBits, int depthBits, int stencilBits, int accumBits,
                     int auxBuffers, int layer);

// Activations of the pair already current only count; another pair while one
// is current is refused.
void ActivateGLContext(GLDC dc, GLRC rc);
void DeactivateGLContext();

// How many activations are open on this thread (for tests).
int GLActivationDepth();

void SwapGLBuffers(GLDC dc, GLRC rc);

// Runs `read` once, with the context current, when dc's buffers are next
// swapped, just before the swap: the back buffer then holds the finished
// frame, and reading it is defined everywhere (the front buffer after the
// swap is not, and reads black on some). An empty function cancels.
void BeforeNextSwap(GLDC dc, std::function<void()> read);

} // namespace korvane
