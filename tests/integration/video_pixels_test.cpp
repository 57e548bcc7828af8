// A video's frame, before it is encoded, is pixel for pixel what the
// window's own view draws for the same moment of the file, view and size
// (Mesa's llvmpipe both: EGL without a display, GLX on Xvfb).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <QImage>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "analysis/analysis_state.h"
#include "analysis/spectrum.h"
#include "media/stereo8_reader.h"
#include "render/camera.h"
#include "render/render_frame.h"
#include "shell/gl_context.h"
#include "shell/gl_font.h"
#include "shell/gl_surface.h"
#include "shell/live_view.h"
#include "support/event_loop.h"
#include "video/make_video.h"
#include "video/scene_timeline.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Two seconds of something busy: a gliding tone on the left, a chord on the right.
void WriteSound(const fs::path& path)
{
    constexpr int kRate = 44100, kFrames = 2 * kRate;
    std::vector<float> frames(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate;
        frames[2 * i] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * (300 + 2000 * t) * t));
        frames[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                               0.3 * std::sin(2 * std::numbers::pi * 5500 * t));
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, frames.data(), kFrames);
    sf_close(f);
}

TEST(VideoPixels, AFrameIsWhatTheWindowDrawsForTheSameMomentViewAndSize)
{
    constexpr int kW = 480, kH = 320, kFps = 30, kFrame = 40;
    const fs::path dir = fs::temp_directory_path() / ("video-pixels-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteSound(dir / "sound.wav");

    VideoJob job;
    job.input = dir / "sound.wav";
    job.output = dir / "video.mp4";
    job.width = kW;
    job.height = kH;
    job.fps = kFps;
    job.view.camera.viewYaw = 25;
    job.view.camera.viewZoom = 0.4f;
    job.view.switches.dB = true;
    job.view.timeScale = 2;
    job.buildFont = PictureFontLists;
    std::vector<uint8_t> frame;
    const std::atomic<bool> stop{false};
    const VideoOutcome made = MakeVideo(job, stop, {}, [&](int64_t k, const uint8_t* rgba) {
        if (k == kFrame) frame.assign(rgba, rgba + 4 * kW * kH);
    });
    ASSERT_EQ(made.error, "");
    ASSERT_EQ(frame.size(), size_t{4} * kW * kH);

    // The window's view, given the scene as it stands when frame kFrame's tick is due.
    Stereo8Reader in(job.input);
    SceneTimeline timeline(in, job.view, kFps);
    for (int64_t k = 0; k < kFrame; ++k)
        if (timeline.Prepare(k) == SceneTimeline::Step::Drawn) AdvanceScene(timeline.Analysis(), job.view.switches);
    ASSERT_EQ(timeline.Prepare(kFrame), SceneTimeline::Step::Drawn);

    QWidget window;
    window.resize(kW, kH);
    QWidget panel(&window);
    panel.setGeometry(0, 0, kW, kH);
    LiveView::Options options;
    options.switches = [&] { return job.view.switches; };
    options.showFps = [] { return false; };
    LiveView view(&window, &panel, timeline.Analysis(), '.', options);
    view.Container()->setGeometry(panel.rect());
    std::string error;
    ASSERT_TRUE(view.Start(error)) << error;
    view.camera = job.view.camera;
    window.show();
    // Drawn only once the surface is on the screen at the panel's size.
    ASSERT_TRUE(test::PumpUntil(
        [&] { return view.Surface()->isExposed() && view.Surface()->size() == panel.size(); }, 20000));
    // Mesa sizes a drawable's buffers as it swaps: one swap at the new size
    // before the frame, as the window's timer gives it.
    ActivateGLContext(view.glDC, view.glRC);
    SwapGLBuffers(view.glDC, view.glRC);
    DeactivateGLContext();
    ASSERT_EQ(view.ClientWidthPx(), kW);
    ASSERT_EQ(view.ClientHeightPx(), kH + kRowsAbovePanel);
    const fs::path shot = dir / "window.png";
    ASSERT_EQ(view.SaveScreenshotTo(shot), "");
    const QImage drawn = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.width(), kW);
    ASSERT_EQ(drawn.height(), kH);

    // GL's rows run bottom up.
    int differing = 0, lit = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        const uint8_t* row = frame.data() + size_t{4} * kW * (kH - 1 - y);
        for (int x = 0; x < kW; ++x) {
            const QRgb p = drawn.pixel(x, y);
            const uint8_t* v = row + 4 * x;
            differing += qRed(p) != v[0] || qGreen(p) != v[1] || qBlue(p) != v[2];
            lit += v[0] + v[1] + v[2] > 0;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(lit, kW * kH / 20) << "the frame shows the scene, not an empty picture";
    fs::remove_all(dir);
}

// The picture saved before the surface has shown any frame is the picture,
// not the black a surface's first frame reads back as.
TEST(WindowPicture, APictureSavedBeforeAnyFrameIsThePicture)
{
    constexpr int kW = 480, kH = 320;
    AnalysisState analysis;
    InitAnalysis(analysis);
    QWidget window;
    window.resize(kW, kH);
    QWidget panel(&window);
    panel.setGeometry(0, 0, kW, kH);
    LiveView::Options options;
    options.switches = [] { return SceneSwitches{}; };
    options.showFps = [] { return true; };
    LiveView view(&window, &panel, analysis, '.', options);
    view.Container()->setGeometry(panel.rect());
    std::string error;
    ASSERT_TRUE(view.Start(error)) << error;
    window.show();
    ASSERT_TRUE(test::PumpUntil(
        [&] { return view.Surface()->isExposed() && view.Surface()->size() == panel.size(); }, 20000));
    const fs::path shot = fs::temp_directory_path() / "first.png";
    ASSERT_EQ(view.SaveScreenshotTo(shot), "");
    const QImage drawn(QString::fromStdString(shot));
    ASSERT_EQ(drawn.size(), QSize(kW, kH));
    int lit = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) lit += qGray(drawn.pixel(x, y)) > 128;
    EXPECT_GT(lit, 200) << "black: the meters' frames, the zero lines and the frame-rate text are white";
}

} // namespace
} // namespace korvane
