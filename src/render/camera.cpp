#include "render/camera.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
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

ViewBox ViewBoxFor(int W, int H, int hidden)
{
    // What the design's window shows: its 704 x 724 viewport by the field of
    // view, less the rows unseen above its panel, at depth 1.
    constexpr double kDesignW = 704, kDesignH = 724;
    const double t = HalfHeight();
    const double halfWidth = kDesignW / kDesignH * t, top = t * (1 - 2 * kRowsAbovePanel / kDesignH), bottom = -t;
    // As large as that fits into the rows seen, centred; wider or taller
    // than the design, the picture shows more of the scene around it.
    const double seen = std::max(1, H - hidden), w = std::max(1, W);
    const double perUnit = std::min(w / (2 * halfWidth), seen / (top - bottom));
    const double low = bottom - (seen / perUnit - (top - bottom)) / 2;
    return {-w / (2 * perUnit), w / (2 * perUnit), low, low + std::max(1, H) / perUnit, perUnit};
}

bool ProjectToViewport(const Camera& c, int W, int H, double x, double y, double z, double& wx, double& wy, int hidden)
{
    const Vec e = ModelToEye(c, {x, y, z});
    if (e.z >= 0) return false;
    const ViewBox box = ViewBoxFor(W, H, hidden);
    wx = (e.x / -e.z - box.left) * box.perUnit;
    wy = (e.y / -e.z - box.bottom) * box.perUnit;
    return true;
}

bool UnprojectToPlane(const Camera& c, int W, int H, double wx, double wy, double& x, double& y, int hidden)
{
    const ViewBox box = ViewBoxFor(W, H, hidden);
    const Vec ray{box.left + wx / box.perUnit, box.bottom + wy / box.perUnit, -1};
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

void SetProjection(int W, int H, int hidden)
{
    glViewport(0, 0, W, H);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const ViewBox box = ViewBoxFor(W, H, hidden);
    glFrustum(box.left * kNearPlane, box.right * kNearPlane, box.bottom * kNearPlane, box.top * kNearPlane, kNearPlane,
              kFarPlane);
}

void ApplyCamera(const Camera& c)
{
    glTranslatef(c.viewPanX, -c.viewPanY, -kViewDistance + c.viewZoom);
    glRotatef(c.viewYaw, 0, 1, 0);
}

void BeginPicture(int W, int H, int hidden)
{
    SetProjection(W, H, hidden);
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
