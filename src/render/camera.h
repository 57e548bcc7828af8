#pragma once
// The view of the scene: how far it is zoomed, turned and moved, as the mouse
// drives it, and the projection and camera transform a frame applies. Plain
// state and GL 1.1 calls; the readout under the pointer inverts the same.
#include <cstdint>

namespace korvane {

struct SceneState;
struct SceneSwitches;

struct Camera {
    float viewZoom = 0, viewYaw = 0, viewPanX = 0, viewPanY = 0;
    uint8_t dragMode = 0;   // 0 none, 1 turn and zoom (left), 2 move (right)
    int32_t lastMouseX = 0, lastMouseY = 0;

    // A press with these buttons down; the right one wins.
    void MouseDown(bool left, bool right);
    void MouseUp() { dragMode = 0; }
    void MouseMove(int32_t x, int32_t y);
    // Double click: straight and unzoomed again; the move stays.
    void Straighten();
};

// Field of view, near and far plane of the perspective.
inline constexpr double kFieldOfView = 45.0, kNearPlane = 0.1, kFarPlane = 100.0;
// How far the camera stands back from the scene before zooming.
inline constexpr float kViewDistance = 4.9f;
// The picture is drawn as for a window of a tool bar of 24 rows, the display
// panel and a strip of 28: its viewport is the panel's height and these rows
// (times the screen's scale), its bottom at the panel's bottom, so only they
// go unseen above the panel.
inline constexpr int kRowsAbovePanel = 24 + 28;

// The part of the eye's view a viewport of W x H pixels shows, its top
// `hidden` rows unseen: at depth 1, and its pixels a unit there. The design
// window's view (704 x 724, kRowsAbovePanel unseen) is the field of view;
// any other shows that same part of the scene whole in the rows seen, as
// large as fits, centred, and more of the scene around it.
struct ViewBox {
    double left, right, bottom, top, perUnit;
};
ViewBox ViewBoxFor(int W, int H, int hidden);

// Where model point (x, y, z) of the scene shows in a viewport of W x H
// pixels, x from the left, y up from the bottom: what SetProjection and
// ApplyCamera make of it. False behind the camera.
bool ProjectToViewport(const Camera& c, int W, int H, double x, double y, double z, double& wx, double& wy,
                       int hidden = kRowsAbovePanel);
// The inverse for the spectrum plane (model z = 0): the point of the plane
// under viewport pixel (wx, wy). False where the ray misses it.
bool UnprojectToPlane(const Camera& c, int W, int H, double wx, double wy, double& x, double& y,
                      int hidden = kRowsAbovePanel);

// Viewport and perspective for a client of W x H device pixels, its top
// `hidden` rows unseen; leaves the projection matrix current.
void SetProjection(int W, int H, int hidden);
// The camera transform, multiplied onto the current (model-view) matrix.
void ApplyCamera(const Camera& c);

// The window's picture and the video's frame alike. A picture of W x H
// device pixels begins: the projection, the buffers cleared, the model-view
// matrix reset and current.
void BeginPicture(int W, int H, int hidden);
// The scene through the camera (RenderFrame); the model-view matrix is left as found.
void DrawScene(SceneState& scene, const SceneSwitches& switches, const Camera& camera);

} // namespace korvane
