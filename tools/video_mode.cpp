/*
 * Runs one video job under an offscreen Qt, building its view from the saved window settings and
 * the command line. While the job runs, stderr points at /dev/null and the tool's own lines go
 * through the messages descriptor to a saved copy of the old stderr. QuietStderr sets that up and
 * undoes it, and ProgressLine and QuietQt write through it. Stop signals are caught before the job
 * starts, and its outcome picks the stopped line and status, an error with status 2, or success
 * with an optional warning.
 */
#include "video_mode.h"

#include <fcntl.h>
#include <unistd.h>


#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>

#include "shell/gl_font.h"
#include "video/saved_view.h"
#include "offscreen_qt.h"
#include "stop_signals.h"

namespace korvane {
namespace {

// Where the tool's own lines go while the job runs: stderr itself goes
// nowhere then, as libmpg123 prints its notes about a damaged MP3 there
// from both of the job's readers and cannot be told not to.
std::atomic<int> messages{2};

void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Only fatal messages are reported; the rest are dropped, and _Exit ends the process at once
    // without running destructors.
    if (type != QtFatalMsg) return;
    ::dprintf(messages, "korvane-analyse: cannot draw the video: %s\n", qPrintable(message));
    std::_Exit(2);
}

// stderr to /dev/null, the tool's own lines to a copy of it, while alive.
class QuietStderr {
public:
    QuietStderr()
    {
        // The copy of fd 2 takes the lowest free descriptor at 3 or above, so the terminal stays
        // reachable after 2 is replaced.
        const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // messages moves to the copy only if every step worked; otherwise stderr stays as it was
        // and messages stays 2.
        if (saved >= 0 && nowhere >= 0 && ::dup2(nowhere, 2) == 2) messages = saved;
        else if (saved >= 0) ::close(saved);
        if (nowhere >= 0) ::close(nowhere);
    }
    ~QuietStderr()
    {
        const int saved = messages.exchange(2);
        // 2 means the constructor never redirected, so there is nothing to restore.
        if (saved == 2) return;
        ::dup2(saved, 2);
        ::close(saved);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
};

std::string Clock(double seconds)
{
    // Negative times count as zero; for example, 125.4 seconds rounds to 125 and prints 2:05.
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// A few times a second, one line that overwrites itself.
class ProgressLine {
public:
    explicit ProgressLine(bool shown) : shown_(shown) {}
    void Show(const VideoProgress& p)
    {
        // This redraws at most once per quarter second of elapsed time, and the first call always
        // draws because nextAt_ starts at 0.
        if (!shown_ || p.elapsed < nextAt_) return;
        nextAt_ = p.elapsed + 0.25;
        // speed is video time made per real second; for example, frame 300 at 30 fps after 5 s
        // gives 10 s made, so 2.00x.
        const double made = double(p.frame) / p.fps, speed = p.elapsed > 0 ? made / p.elapsed : 0;
        char line[160];
        // With a known total, time left is the unmade video time divided by speed; for example,
        // 600 frames at 30 fps and 2x gives 0:10.
        if (p.frames > 0)
            std::snprintf(line, sizeof line, "\r%3d%%  %lld of %lld frames  %.2fx real time  %s left\033[K",
                          static_cast<int>(100 * p.frame / p.frames), static_cast<long long>(p.frame),
                          static_cast<long long>(p.frames), speed,
                          Clock(speed > 0 ? (double(p.frames - p.frame) / p.fps) / speed : 0).c_str());
        else
            std::snprintf(line, sizeof line, "\r%lld frames  %.2fx real time\033[K", static_cast<long long>(p.frame),
                          speed);
        ::dprintf(messages, "%s", line);
        drawn_ = true;
    }
    ~ProgressLine()
    {
        // This erases the last drawn line so that later output starts clean.
        if (drawn_) ::dprintf(messages, "\r\033[K");
    }

private:
    bool shown_;
    bool drawn_ = false;
    double nextAt_ = 0;
};

} // namespace

int RunVideo(VideoArgs args)
{
    const OffscreenQt qt(QuietQt);

    VideoJob& job = args.job;
    job.buildFont = PictureFontLists;
    if (args.viewFromSettings) {
        VideoView saved;
        std::string why;
        if (!ReadSavedView(WindowSettingsFile(), saved, why))
            std::fprintf(stderr, "korvane-analyse: warning: %s; the view of a fresh start instead\n", why.c_str());
        // What the command line says wins.
        if (args.timeScaleGiven) saved.timeScale = job.view.timeScale;
        if (args.boostGiven) saved.switches.boostHi = job.view.switches.boostHi;
        job.view = saved;
    }
    Camera& camera = job.view.camera;
    if (args.turn) camera.viewYaw = *args.turn;
    if (args.zoom) camera.viewZoom = *args.zoom;
    if (args.panX) camera.viewPanX = *args.panX;
    if (args.panY) camera.viewPanY = *args.panY;

    // A stop removes what the job began.
    CatchStopSignals();

    VideoOutcome out;
    {
        // The inner scope ends quiet and line before the outcome is printed, so stderr is back and
        // the progress line is cleared.
        const QuietStderr quiet;
        ProgressLine line(::isatty(messages) == 1);
        out = MakeVideo(job, StopAsked(), [&](const VideoProgress& p) { line.Show(p); });
    }
    // The error text must also say "stopped", since the flag may be raised after the job had
    // already finished.
    if (StopAsked() && out.error == "stopped") {
        std::fputs(StoppedLine(job.output).c_str(), stderr);
        return StoppedStatus();
    }
    if (!out.error.empty()) {
        std::fprintf(stderr, "korvane-analyse: %s\n", out.error.c_str());
        return 2;
    }
    if (!out.note.empty()) std::fprintf(stderr, "korvane-analyse: warning: %s\n", out.note.c_str());
    return 0;
}

} // namespace korvane
