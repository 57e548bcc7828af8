/*
 * Passes the native surface's mouse, wheel, resize and expose events on to callbacks the owner
 * sets; a handler whose callback is empty does nothing.
 */
#include "shell/gl_surface.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace korvane {

void GLSurface::mousePressEvent(QMouseEvent* e)
{
    if (onMouseDown) onMouseDown(e->buttons());
}

void GLSurface::mouseReleaseEvent(QMouseEvent*)
{
    if (onMouseUp) onMouseUp();
}

void GLSurface::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (onMouseMove) onMouseMove(p.x(), p.y());
}

void GLSurface::mouseDoubleClickEvent(QMouseEvent*)
{
    if (onDoubleClick) onDoubleClick();
}

void GLSurface::wheelEvent(QWheelEvent* e)
{
    // A wheel turn with no vertical part, such as a horizontal scroll, is dropped.
    if (onWheel && e->angleDelta().y() != 0) onWheel(e->angleDelta().y());
}

void GLSurface::resizeEvent(QResizeEvent*)
{
    if (onResize) onResize();
}

void GLSurface::exposeEvent(QExposeEvent*)
{
    if (onExpose) onExpose();
}

} // namespace korvane
