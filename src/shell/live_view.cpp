#include "shell/live_view.h"

#include <GL/gl.h>

#include <QAction>
#include <QActionGroup>
#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QPointF>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/analysis_state.h"
#include "analysis/spectrum.h"
#include "analysis/freq_axis.h"
#include "render/gl_text.h"
#include "render/readout.h"
#include "shell/accessible_role.h"
#include "shell/gl_font.h"
#include "shell/gl_surface.h"
#include "shell/picture_export.h"

namespace korvane {
namespace {

// How often, at most, the frame-rate text alone brings a still picture up to date.
constexpr int64_t kCounterOnlyMs = 250;
// The bar under a still pointer keeps moving with the sound: read it again
// a few times a second, not in every frame.
constexpr int kReadoutMs = 200;

// The frame-rate text's place, as the raster position after the frame's
// move to (-1, 0.4, -4): where the design puts it, (-0.5, 0.9), unless that
// lies in the rows above the panel or left of the picture, as it does in a
// short or narrow window; then just inside.
QPointF FpsTextPlace(int W, int H, int hidden, double dpr)
{
    constexpr double kDepth = 4, kLeft = -1.5, kBaseline = 1.3;   // the design's place, in the eye's units
    // Inside the part of the scene every size shows whole; kept within the
    // rows seen all the same, as the views around it are.
    const ViewBox box = ViewBoxFor(W, H, hidden);
    const double unit = kDepth / box.perUnit;   // a pixel, at that depth
    const double margin = 2 * dpr, ascent = 12 * dpr;   // the font is 11 pixels a scale
    const double seenTop = (box.top - hidden / box.perUnit) * kDepth;
    double x = kLeft, y = kBaseline;
    if (y > seenTop - (margin + ascent) * unit) y = seenTop - (margin + ascent) * unit;
    if (x < box.left * kDepth + margin * unit) x = box.left * kDepth + margin * unit;
    return {x + 1, y - 0.4};
}

} // namespace

LiveView::LiveView(QWidget* window, QWidget* panel, AnalysisState& analysis, char decimalSeparator, Options options)
    : QObject(window), window_(window), panel_(panel), analysis_(analysis), decimalSeparator_(decimalSeparator),
      options_(std::move(options))
{
    if (!options_.clock) options_.clock = LocalMilliseconds;
    if (!options_.createContext)
        options_.createContext = [](GLDC dc) { return CreateGLContext(dc, opDoubleBuffered, 32, 24, 0, 0, 0, 0); };
    scene_.analysis = &analysis_;
    scene_.decimalSeparator = decimalSeparator_;
    scene_.stepPerBlock = true;   // a cap or a slow frame slows the drawing, never the picture's time
    surface_ = new GLSurface;
    // A click on the picture would make the native surface the focus window,
    // which has no keys of its own: the window's controls keep them.
    surface_->setFlag(Qt::WindowDoesNotAcceptFocus);
    surface_->onResize = [this] { Resized(); };
    surface_->onExpose = [this] { stillFrame_.Forget(); };
    container_ = QWidget::createWindowContainer(surface_, panel);
    // Keys in the surface would never come back out: the picture is not in
    // the Tab order, and Space over it is the window's.
    container_->setFocusPolicy(Qt::NoFocus);
    SetAccessibleRole(container_, QAccessible::Graphic);
    container_->setAccessibleName("Picture");
    container_->setAccessibleDescription("The spectrum, sonogram, waveform and stereo views of the sound: drag with the "
                                         "left button to turn and zoom, the right to move; double-click to reset");
    readoutTimer_ = new QTimer(this);
    readoutTimer_->setInterval(kReadoutMs);
    connect(readoutTimer_, &QTimer::timeout, this, [this] {
        if (readoutShown_ && !scene_.frozen) FollowPointer();
    });
    readoutTimer_->start();
}

bool LiveView::Start(std::string& error)
{
    try {
        glDC = surface_;
        glRC = options_.createContext(glDC);
        ActivateGLContext(glDC, glRC);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        fontBase = PictureFontLists(window_->devicePixelRatio());
        scene_.fontBase = fontBase;
        DeactivateGLContext();
    } catch (const GLError& e) {
        // The frame loop then draws nothing.
        error = e.what();
        if (GLActivationDepth() > 0) DeactivateGLContext();
        glRC = nullptr;
        return false;
    }
    camera.viewPanY = 1;
    return true;
}

int LiveView::ClientWidthPx() const
{
    return static_cast<int>(std::lround(window_->width() * window_->devicePixelRatio()));
}

int LiveView::ClientHeightPx() const
{
    return static_cast<int>(std::lround(panel_->height() * window_->devicePixelRatio())) + HiddenRowsPx();
}

int LiveView::HiddenRowsPx() const
{
    return static_cast<int>(std::lround(kRowsAbovePanel * window_->devicePixelRatio()));
}

void LiveView::Frame()
{
    spinAngle = spinAngle + 0.3f;
    scene_.spinAngle = spinAngle;
    if (!glRC) return;   // start-up failed before the context existed
    const int W = ClientWidthPx(), H = ClientHeightPx();
    const bool showFps = options_.showFps();
    const int64_t now = showFps ? options_.clock() : 0;
    FrameAsk ask{camera.viewZoom, camera.viewYaw, camera.viewPanX, camera.viewPanY, options_.switches(), W, H,
                 scene_.frozen, 0, analysis_.window.timeScale.load(), decimalSeparator_, showFps,
                 showFps ? lastFpsText : std::string()};
    if (ask.switches.rot8) ask.spinAngle = spinAngle;
    // Nothing the picture shows has changed: leave it on the screen. The
    // counter's own text, when nothing else changes, is brought up to date a
    // few times a second, which is also all it then counts.
    // Mesa sizes a drawable's buffers as it swaps: the first frame at a new
    // size may not show, so two are drawn before one is left out.
    const QSize size = surface_->size() * surface_->devicePixelRatio();
    if (size != drawnSize_) framesAtSize_ = 0;
    drawnSize_ = size;
    if (framesAtSize_ >= 2 && stillFrame_.Repeats(analysis_, ask) &&
        (!showFps || now - fps.fpsLastStamp < kCounterOnlyMs || fps.Peek(now, decimalSeparator_) == lastFpsText))
        return;
    try {
        ActivateGLContext(glDC, glRC);
    } catch (const GLError&) {
        return;   // said once at start-up; not on every tick
    }
    BeginPicture(W, H, HiddenRowsPx());
    if (showFps) {
        glPushMatrix();
        glTranslatef(-1, 0.4f, -4);
        lastFpsText = fps.Tick(now, decimalSeparator_);
        ask.fpsText = lastFpsText;
        glColor3f(1, 1, 1);
        BeginText();
        const QPointF at = FpsTextPlace(W, H, HiddenRowsPx(), window_->devicePixelRatio());
        PrintText(fontBase, lastFpsText, static_cast<float>(at.x()), static_cast<float>(at.y()));
        EndText();
        glPopMatrix();
    }
    stillFrame_.Drawing(analysis_, ask);
    DrawScene(scene_, ask.switches, camera);
    stillFrame_.Drawn(analysis_);
    if (options_.frameHook) options_.frameHook();
    SwapGLBuffers(glDC, glRC);
    ++framesAtSize_;
    stats_.Frame(analysis_.frameWindowAt, MonotonicNs());
    try {
        DeactivateGLContext();
    } catch (const GLError&) {
    }
    seen_ = seen_ || surface_->isExposed();
}

void LiveView::FollowPointer()
{
    // Where the pointer was last seen on the screen, now that the panel may
    // have moved or grown under it.
    if (!readoutSeen_) return;
    const QPoint at = panel_->mapFromGlobal(readoutAt_);
    if (panel_->rect().contains(at))
        ShowReadout(at.x(), at.y());
    else if (readoutShown_)
        ShowReadout(-1, -1);
}

void LiveView::Resized()
{
    stillFrame_.Forget();
    FollowPointer();
    if (!glDC || !glRC) return;
    try {
        ActivateGLContext(glDC, glRC);
        SetProjection(ClientWidthPx(), ClientHeightPx(), HiddenRowsPx());
        DeactivateGLContext();
    } catch (const GLError&) {
    }
}

int LiveView::ScreenRate() const
{
    const QScreen* screen = window_->screen();
    const int hz = screen ? static_cast<int>(std::lround(screen->refreshRate())) : 0;
    return hz > 0 ? hz : 60;
}

int LiveView::FrameIntervalMs(int perBlockMs) const
{
    const int fps = maxFps_ == kScreenRate ? ScreenRate() : maxFps_;
    return fps > 0 ? std::max(perBlockMs, (1000 + fps - 1) / fps) : perBlockMs;
}

void LiveView::AddRateMenu(QMenu* menu)
{
    rates_ = menu->addMenu("&Frame rate");
    auto* group = new QActionGroup(rates_);
    for (const int fps : {kScreenRate, 0, 60, 30, 15}) {
        const QString text = fps == kScreenRate ? QString("As the screen shows (%1 a second)").arg(ScreenRate())
                             : fps             ? QString("At most %1 a second").arg(fps)
                                               : QString("Every tick");
        QAction* a = rates_->addAction(text, this, [this, fps] { SetMaxFps(fps); });
        a->setCheckable(true);
        a->setChecked(fps == maxFps_);
        a->setData(fps);
        group->addAction(a);
    }
    // A cap given on the command line that none of the above names.
    otherRate_ = rates_->addAction(QString(), this, [this] { SetMaxFps(otherRate_->data().toInt()); });
    otherRate_->setCheckable(true);
    otherRate_->setVisible(false);
    group->addAction(otherRate_);
}

void LiveView::SetMaxFps(int n)
{
    maxFps_ = n < 0 ? kScreenRate : n;
    if (rates_) {
        bool listed = false;
        for (QAction* a : rates_->actions()) {
            if (a == otherRate_ || !a->isCheckable() || !a->data().isValid()) continue;
            a->setChecked(a->data().toInt() == maxFps_);
            listed = listed || a->isChecked();
        }
        // A cap the menu does not list gets an item of its own, ticked.
        otherRate_->setVisible(!listed);
        if (!listed) {
            otherRate_->setText(QString("At most %1 a second").arg(maxFps_));
            otherRate_->setData(maxFps_);
            otherRate_->setChecked(true);
        }
    }
    Q_EMIT capChanged();
}

void LiveView::ToggleFreeze()
{
    scene_.frozen = !scene_.frozen;
    if (!scene_.frozen) SkipToNewestBlock(analysis_);   // live again with the newest sound
    Q_EMIT frozenChanged(scene_.frozen);
}

void LiveView::MouseDown(Qt::MouseButtons buttons)
{
    camera.MouseDown(buttons & Qt::LeftButton, buttons & Qt::RightButton);
}

void LiveView::MouseUp()
{
    camera.MouseUp();
}

void LiveView::MouseMove(int x, int y)
{
    camera.MouseMove(x, y);
    ShowReadout(x, y);
}

void LiveView::DoubleClick()
{
    camera.Straighten();
}

void LiveView::ShowReadout(int x, int y)
{
    readoutAt_ = panel_->mapToGlobal(QPoint(x, y));
    readoutSeen_ = true;
    // The viewport's bottom is the panel's bottom.
    const double dpr = window_->devicePixelRatio();
    const double wx = x * dpr, wy = (panel_->height() - y) * dpr;
    double px = 0, py = 0;
    PlaneReading r;
    if (x < 0 || y < 0 || !UnprojectToPlane(camera, ClientWidthPx(), ClientHeightPx(), wx, wy, px, py, HiddenRowsPx()) ||
        !ReadPlane(analysis_.binX, px, py, r)) {
        readoutShown_ = false;
        Q_EMIT readoutChanged({});
        return;
    }
    // The bar's own level, as the frame on screen shows it, wherever up the bar the pointer is.
    readoutShown_ = true;
    r.level = analysis_.specNow[r.channel][r.bin];
    r.decibels = LevelToDecibels(r.level);
    QString hz = QString::fromLatin1(HzLabel(r.bin, analysis_.window.timeScale, decimalSeparator_).text);
    hz = hz.endsWith('k') ? hz.chopped(1) + " kHz" : hz + " Hz";
    // The note nearest the bin's centre, however many semitones the bin spans.
    const NoteText note = NoteName(BinToHz(r.bin, analysis_.window.timeScale));
    Q_EMIT readoutChanged(QString("%1 bin %2: %3 \u2248 %4, %5 dB")
                              .arg(r.channel == 0 ? "Left" : "Right")
                              .arg(r.bin)
                              .arg(hz)
                              .arg(QString::fromLatin1(note.text))
                              .arg(QLocale::system().toString(r.decibels, 'f', 1)));
}

std::string LiveView::SaveScreenshotTo(const std::string& path)
{
    if (!glRC) return "there is no picture: OpenGL did not start";
    // The panel shows its surface's whole framebuffer (the viewport but for
    // its top rows): exactly those pixels, in device pixels.
    const qreal dpr = glDC->devicePixelRatio();
    const int w = static_cast<int>(std::lround(glDC->width() * dpr));
    const int h = static_cast<int>(std::lround(glDC->height() * dpr));
    // A frame drawn before any swap at this size reads back black: a cleared
    // one is swapped first, which changes nothing of the analysis.
    const QSize size = surface_->size() * surface_->devicePixelRatio();
    if ((size != drawnSize_ || framesAtSize_ == 0) && surface_->isExposed()) {
        try {
            ActivateGLContext(glDC, glRC);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            SwapGLBuffers(glDC, glRC);
            DeactivateGLContext();
            drawnSize_ = size;
            framesAtSize_ = 1;
        } catch (const GLError&) {
        }
    }
    QImage shot;
    BeforeNextSwap(glDC, [&] {
        shot = QImage(w, h, QImage::Format_RGBA8888);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, shot.bits());
    });
    // A frame drawn and shown as the loop draws it; read just before its swap.
    stillFrame_.Forget();
    Frame();
    BeforeNextSwap(glDC, {});
    if (shot.isNull()) return "there is no picture: the display panel is not on screen";
    return SavePicture(shot.mirrored().convertToFormat(QImage::Format_RGB32), path);   // GL rows run bottom up
}

} // namespace korvane
