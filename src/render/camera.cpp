#include "render/camera.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace korvane {

void Camera::MouseDown(bool left, bool right)
{
    if (left) dragMode = 1;
    if (right) dragMode = 2;
}

void Camera::MouseMove(int32_t x, int32_t y)
{
    const int32_t dX = x - lastMouseX, dY = y - lastMouseY;
    if (dragMode == 1) {
        viewZoom = viewZoom + dY / 50.0f;
        viewYaw = viewYaw + dX / 5.0f;
    } else if (dragMode == 2) {
        viewPanY = viewPanY + dY / 150.0f;
        viewPanX = viewPanX + dX / 150.0f;
    }
    lastMouseX = x;
    lastMouseY = y;
}

void Camera::Straighten()
{
    viewYaw = 0;
    viewZoom = 0;
}

void SetProjection(int W, int H)
{
    glViewport(0, 0, W, H);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(kFieldOfView, static_cast<double>(W) / H, kNearPlane, kFarPlane);
}

void ApplyCamera(const Camera& c)
{
    glTranslatef(c.viewPanX, -c.viewPanY, -kViewDistance + c.viewZoom);
    glRotatef(c.viewYaw, 0, 1, 0);
}

} // namespace korvane
