#pragma once
// The live picture on the display panel: its GL surface, context and font;
// the frame the timer asks for, left on the screen while it would not
// change; the frame-rate text, the camera, the readout under the pointer,
// freezing, the frame cap and the screenshot. Main thread only.
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "render/camera.h"
#include "render/render_frame.h"
#include "render/still_frame.h"
#include "shell/fps_counter.h"
#include "shell/frame_stats.h"
#include "shell/gl_context.h"

class QAction;
class QMenu;
class QTimer;
class QWidget;

namespace korvane {

struct AnalysisState;
class GLSurface;

class LiveView : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The clock behind the frame-rate counter (default: local time in ms).
        std::function<int64_t()> clock;
        // Makes the rendering context (default: double-buffered, 32 colour and 24 depth bits).
        std::function<GLRC(GLDC)> createContext;
        // Runs in every frame after the scene, before the swap.
        std::function<void()> frameHook;
        // What the check boxes ask of the scene now, and whether the frame rate shows.
        std::function<SceneSwitches()> switches;
        std::function<bool()> showFps;
    };
    // Draws for `window`'s whole client on a surface inside `panel`.
    LiveView(QWidget* window, QWidget* panel, AnalysisState& analysis, char decimalSeparator, Options options);

    // Makes the context and the font; false, with the reason, when GL cannot start.
    bool Start(std::string& error);
    bool Started() const { return glRC != nullptr; }
    // One tick of the frame timer: draws a frame unless it would repeat the
    // picture on the screen.
    void Frame();
    // Whether a frame has been swapped onto a surface on the screen.
    bool Seen() const { return seen_; }
    void Resized();
    // The panel's surface, sized with the panel.
    QWidget* Container() const { return container_; }
    GLSurface* Surface() const { return surface_; }

    // The frame timer's interval for a block of `perBlockMs`, under the cap.
    int FrameIntervalMs(int perBlockMs) const;
    // Draw at most n frames a second (0: every tick; kScreenRate, the
    // default: as many as the screen shows).
    static constexpr int kScreenRate = -1;
    void SetMaxFps(int n);
    // The window's screen's refresh rate, 60 where it does not say.
    int ScreenRate() const;
    int MaxFps() const { return maxFps_; }
    // The frame-rate choices, into the panel's menu.
    void AddRateMenu(QMenu* menu);

    void ToggleFreeze();
    bool Frozen() const { return scene_.frozen; }

    void MouseDown(Qt::MouseButtons buttons);
    void MouseUp();
    void MouseMove(int x, int y);
    void DoubleClick();
    // The bin under panel point (x, y), logical pixels from the panel's top left.
    void ShowReadout(int x, int y);
    // The bin under the pointer's last place on the screen: after a resize,
    // a move of the window or a new scale, without a move of the mouse.
    void FollowPointer();

    // The panel's picture, drawn now, into `path`: empty on success, else why not.
    std::string SaveScreenshotTo(const std::string& path);
    FrameStats& Stats() { return stats_; }

    // The viewport in device pixels: the window's width, and the panel's
    // height with the rows the design's tool bar and strip take.
    int ClientWidthPx() const;
    int ClientHeightPx() const;
    // The rows of it above the panel, unseen.
    int HiddenRowsPx() const;

    GLDC glDC = nullptr;
    GLRC glRC = nullptr;
    uint32_t fontBase = 0;
    Camera camera;
    float spinAngle = 0;
    FpsCounter fps;
    std::string lastFpsText;   // the text of the last frame drawn with it

Q_SIGNALS:
    void readoutChanged(const QString& text);
    void frozenChanged(bool frozen);
    // The frame cap changed: the timer's interval with it.
    void capChanged();

private:
    QWidget* window_;
    QWidget* panel_;
    AnalysisState& analysis_;
    char decimalSeparator_;
    Options options_;
    GLSurface* surface_ = nullptr;
    QWidget* container_ = nullptr;
    SceneState scene_;
    StillFrame stillFrame_;   // leaves a picture that would not change on the screen
    QSize drawnSize_;         // the surface's, in device pixels, at the last frame
    int framesAtSize_ = 0;    // frames swapped at that size
    FrameStats stats_;
    bool seen_ = false;
    int maxFps_ = kScreenRate;
    QMenu* rates_ = nullptr;
    QAction* otherRate_ = nullptr;   // the item of a cap the menu does not list
    QTimer* readoutTimer_ = nullptr;
    bool readoutShown_ = false;      // the pointer is over the spectrum plane
    bool readoutSeen_ = false;       // the pointer has been over the panel
    QPoint readoutAt_;               // its last place there, on the screen
};

} // namespace korvane
