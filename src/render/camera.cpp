#include "render/camera.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <numbers>

#include "render/render_frame.h"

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

namespace {

struct Vec {
    double x, y, z;
};

// The camera transform: eye = T(pan, distance) * Ry(yaw) * model.
Vec ModelToEye(const Camera& c, const Vec& m)
{
    const double a = c.viewYaw * std::numbers::pi / 180, cs = std::cos(a), sn = std::sin(a);
    return {cs * m.x + sn * m.z + c.viewPanX, m.y - c.viewPanY, -sn * m.x + cs * m.z - kViewDistance + c.viewZoom};
}

// The inverse rotation of a direction.
Vec EyeToModelDirection(const Camera& c, const Vec& d)
{
    const double a = c.viewYaw * std::numbers::pi / 180, cs = std::cos(a), sn = std::sin(a);
    return {cs * d.x - sn * d.z, d.y, sn * d.x + cs * d.z};
}

double HalfHeight()
{
    return std::tan(kFieldOfView / 2 * std::numbers::pi / 180);
}

} // namespace

bool ProjectToViewport(const Camera& c, int W, int H, double x, double y, double z, double& wx, double& wy)
{
    const Vec e = ModelToEye(c, {x, y, z});
    if (e.z >= 0) return false;
    const double t = HalfHeight(), aspect = static_cast<double>(W) / H;
    wx = (e.x / (-e.z * t * aspect) + 1) / 2 * W;
    wy = (e.y / (-e.z * t) + 1) / 2 * H;
    return true;
}

bool UnprojectToPlane(const Camera& c, int W, int H, double wx, double wy, double& x, double& y)
{
    const double t = HalfHeight(), aspect = static_cast<double>(W) / H;
    const Vec ray{(2 * wx / W - 1) * t * aspect, (2 * wy / H - 1) * t, -1};
    // The eye in model space: the inverse of the camera transform at 0.
    const Vec shift{-c.viewPanX, c.viewPanY, kViewDistance - c.viewZoom};
    const Vec o = EyeToModelDirection(c, shift), d = EyeToModelDirection(c, ray);
    if (std::abs(d.z) < 1e-12) return false;
    const double s = -o.z / d.z;
    if (s <= 0) return false;
    x = o.x + s * d.x;
    y = o.y + s * d.y;
    return true;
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

void BeginPicture(int W, int H)
{
    SetProjection(W, H);
    glMatrixMode(GL_MODELVIEW);
    // Opaque black: a compositor that takes the surface's alpha (weston's
    // pixman renderer with an ARGB buffer) would show what is behind it.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
}

void DrawScene(SceneState& scene, const SceneSwitches& sw, const Camera& camera)
{
    glPushMatrix();
    ApplyCamera(camera);
    RenderFrame(scene, sw);
    glPopMatrix();
}

} // namespace korvane
