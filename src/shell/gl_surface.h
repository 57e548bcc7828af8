#pragma once
// The display panel's native surface: a QWindow for the GL context, shown
// inside mainDisp. It passes mouse, wheel, resize and expose events to the form.
#include <QWindow>

#include <functional>

namespace korvane {

class GLSurface : public QWindow {
public:
    std::function<void(Qt::MouseButtons)> onMouseDown;
    std::function<void()> onMouseUp;
    std::function<void(int x, int y)> onMouseMove;
    std::function<void()> onDoubleClick;
    std::function<void(int delta)> onWheel;
    std::function<void()> onResize;
    std::function<void()> onExpose;   // shown again: what it showed may be gone

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void exposeEvent(QExposeEvent* e) override;
};

} // namespace korvane
