// The real program under the test's display, recording a known signal from a
// real-time paced ALSA source (a PulseAudio null sink of the test's own).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "analysis/freq_axis.h"
#include "support/file_text.h"
#include "support/pulse_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

using test::Slurp;

// Waits up to a minute until `file` holds `word` or the program `pid` ends; whether it holds it.
bool AwaitWord(const fs::path& file, const std::string& word, pid_t pid, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Slurp(file).find(word) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Slurp(file).find(word) != std::string::npos;
}

// An ALSA configuration of the null device alone.
fs::path NullAlsa()
{
    const fs::path conf = fs::temp_directory_path() / "korvane-null-asound.conf";
    std::ofstream(conf) << "pcm.!default { type null }\n";
    return conf;
}

// Whether the picture on screen is what the test waits for.
using Ready = std::function<bool(const QImage&)>;

// The titles of the display's top-level windows, as a window manager reads
// them (_NET_WM_NAME, which Qt sets to the title it shows).
std::vector<std::string> WindowTitles()
{
    std::vector<std::string> titles;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return titles;
    }
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        free(r);
        return a;
    };
    const xcb_atom_t netName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_property_reply_t* p =
                xcb_get_property_reply(c, xcb_get_property(c, 0, children[i], netName, utf8, 0, 256), nullptr);
            if (p && xcb_get_property_value_length(p) > 0)
                titles.emplace_back(static_cast<const char*>(xcb_get_property_value(p)),
                                    static_cast<size_t>(xcb_get_property_value_length(p)));
            free(p);
        }
        free(tree);
    }
    xcb_disconnect(c);
    return titles;
}

QImage Grab()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// Runs the program on `signal` (raw stereo u8) until it has recorded and drawn
// for a while and the screen is `ready` (on a busy machine that can take many
// seconds), saves and returns a screenshot, then closes it with SIGTERM and
// checks its exit.
QImage RunProgram(const fs::path& dir, const fs::path& signal, const std::string& shotName, const Ready& ready)
{
    std::ofstream(dir / "asound.conf") << test::PulseServer::AlsaPcm("!default", signal.string());
    test::PulseServer server(dir / ("pulse-" + shotName));
    EXPECT_TRUE(server.Running());

    // Fresh files for each run: the last run's figures must not count for this one.
    const fs::path log = dir / (shotName + ".log"), stats = dir / (shotName + "-stats.txt");
    std::ofstream{stats};
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
        freopen(log.c_str(), "w", stderr);
        freopen(stats.c_str(), "w", stdout);
        execl(KORVANE_PROGRAM, KORVANE_PROGRAM, "--stats", nullptr);
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    // Two whole seconds of sound read and drawn, by the program's own count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    auto recordedAndDrawn = [&] {
        std::istringstream lines(Slurp(stats));
        int busySeconds = 0;
        for (std::string line; std::getline(lines, line);) {
            unsigned long blocks = 0, frames = 0;
            if (std::sscanf(line.c_str(), "blocks %lu frames %lu", &blocks, &frames) == 2)
                busySeconds += blocks > 50 && frames > 0;
        }
        return busySeconds >= 2;
    };
    int status = 0;
    while (!recordedAndDrawn() && std::chrono::steady_clock::now() < deadline && waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(recordedAndDrawn()) << "no sound recorded and drawn; its figures:\n" << Slurp(stats) << Slurp(log);
    QImage shot = Grab();
    while (!ready(shot) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        shot = Grab();
    }
    shot.save(QString::fromStdString(std::string(KORVANE_BUILD_DIR) + "/" + shotName + ".png"));
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended early:\n" << Slurp(log);

    kill(pid, SIGTERM);
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << Slurp(log);
    const std::string errors = Slurp(log);
    EXPECT_EQ(errors.find("QThread"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    return shot;
}

QPoint StripTopLeft(const QImage& shot);
bool LitNear(const QImage& shot, QPoint p);
QPoint BarOnScreen(int b, int c, int level, const QImage& shot);

// The GL panel's area: above the label strip and as wide as it, below the tool
// bar. The tool bar's rows show the window's background at its left edge,
// where no control stands; the panel never draws that colour there.
QRect PanelArea(const QImage& shot)
{
    const QPoint strip = StripTopLeft(shot);
    if (strip.x() < 0) return {};
    int blue = 1;
    while (strip.x() + blue < shot.width() && shot.pixel(strip.x() + blue, strip.y()) == qRgb(0, 0, 64)) ++blue;
    const QRgb toolBar = QApplication::palette().color(QPalette::Base).rgb();
    int top = strip.y();
    while (top > 0 && shot.pixel(strip.x(), top - 1) != toolBar) --top;
    for (int y = top - 24; y < top; ++y)
        if (y < 0 || shot.pixel(strip.x(), y) != toolBar) return {};   // no tool bar 24 rows high above
    return QRect(strip.x(), top, blue + 1, strip.y() - top);   // the strip's last column is grey
}

size_t PanelColours(const QImage& shot)
{
    const QRect panel = PanelArea(shot);
    std::set<QRgb> colours;
    for (int y = panel.top(); y <= panel.bottom(); ++y)
        for (int x = panel.left(); x <= panel.right(); ++x) colours.insert(shot.pixel(x, y));
    return colours.size();
}

fs::path TestDir()
{
    const fs::path dir = fs::temp_directory_path() / ("korvane-e2e-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

TEST(Program, RunsOnAPacedSourceAndClosesCleanly)
{
    const fs::path dir = TestDir();
    const fs::path signal = dir / "signal.raw";
    ASSERT_EQ(std::system((std::string(KORVANE_MAKE_SIGNAL) + " " + signal.string() + " 20").c_str()), 0);
    std::vector<std::string> titles;
    const QImage shot = RunProgram(dir, signal, "e2e-program", [&titles](const QImage& shot) {
        titles = WindowTitles();
        return StripTopLeft(shot).x() >= 0 && PanelColours(shot) > 10;
    });
    // The window names the program once: Qt adds nothing to the title.
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Korvane R9 - real-time spectrum analyser and sonogram"),
              titles.end())
        << titles.size() << " titles";
    for (const std::string& t : titles) EXPECT_EQ(t.find(" \u2014 "), std::string::npos) << t;
    int stripBlue = 0, grey = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            stripBlue += p == qRgb(0, 0, 64);
            grey += qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) > 100 && qRed(p) < 200;
        }
    }
    EXPECT_GT(PanelColours(shot), 10u) << "the GL panel is (nearly) uniform";
    EXPECT_GT(stripBlue, 5000) << "no label strip";
    EXPECT_GT(grey, 100) << "no labels on the strip";
    fs::remove_all(dir);
}

// Where the middle of bin b's bar at level `level` of channel c shows in the
// screenshot, by the camera and projection of the frame loop (no pan or
// turn, viewPanY 1) for the panel the screenshot shows.
QPoint BarOnScreen(int b, int c, int level, const QImage& shot)
{
    // The viewport: the panel's width, and its height with the 52 rows above it that are never seen.
    const QRect panel = PanelArea(shot);
    if (panel.isEmpty()) return {-1000, -1000};
    const double W = panel.width(), H = panel.height() + 52, f = 1 / std::tan(22.5 * std::acos(-1.0) / 180);
    const double side = 2 * c - 1;
    const double xa = (korvane::BinToX(b) - 256 + 256 * side) / 256, xb = (korvane::BinToX(b + 1) - 1 - 256 + 256 * side) / 256;
    const double x = (xa + xb) / 2, y = level / 256.0 - 1 - 1, z = -4.9;
    const double px = (f / (W / H) * x / -z + 1) / 2 * W;
    const double py = (f * y / -z + 1) / 2 * H;   // up from the viewport's bottom, the panel's bottom
    return {panel.x() + static_cast<int>(std::lround(px)), panel.bottom() + 1 - static_cast<int>(std::lround(py))};
}

// The strip's top left corner: the lowest dark blue pixel, then up its column.
QPoint StripTopLeft(const QImage& shot)
{
    const QRgb blue = qRgb(0, 0, 64);
    for (int y = shot.height() - 1; y > 0; --y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (shot.pixel(x, y) != blue) continue;
            int top = y;
            while (top > 0 && shot.pixel(x, top - 1) == blue) --top;
            return {x, top};
        }
    }
    return {-1, -1};
}

bool LitNear(const QImage& shot, QPoint p)
{
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            if (!shot.valid(p.x() + dx, p.y() + dy)) continue;
            const QRgb c = shot.pixel(p.x() + dx, p.y() + dy);
            if (qRed(c) + qGreen(c) + qBlue(c) > 60) return true;
        }
    return false;
}

TEST(Program, AToneLightsItsBinsBarAndSilenceDoesNot)
{
    const fs::path dir = TestDir();
    // 1378 Hz on the left: bin 36 at the starting time scale 3; the right silent.
    std::vector<uint8_t> tone(44100 * 20 * 2, 128);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = static_cast<uint8_t>(std::lround(128 + 100 * std::sin(2 * std::acos(-1.0) * 36 * i / (384.0 * 3))));
    std::ofstream(dir / "tone.raw", std::ios::binary).write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size()));
    std::ofstream(dir / "silence.raw", std::ios::binary) << std::string(44100 * 20 * 2, '\x80');

    const QImage lit = RunProgram(dir, dir / "tone.raw", "e2e-tone", [](const QImage& shot) {
        return LitNear(shot, BarOnScreen(36, 0, 200, shot));
    });
    const QPoint strip = StripTopLeft(lit);
    ASSERT_GE(strip.x(), 0) << "no label strip in the screenshot";
    ASSERT_FALSE(PanelArea(lit).isEmpty()) << "no panel in the screenshot";
    EXPECT_TRUE(LitNear(lit, BarOnScreen(36, 0, 200, lit))) << "bin 36, left";
    for (int far : {5, 100, 170}) EXPECT_FALSE(LitNear(lit, BarOnScreen(far, 0, 200, lit))) << "bin " << far << ", left";
    EXPECT_FALSE(LitNear(lit, BarOnScreen(36, 1, 200, lit))) << "bin 36, right: silent";

    // Silence: nothing to wait for but a painted window and sound drawn.
    const QImage dark = RunProgram(dir, dir / "silence.raw", "e2e-silence",
                                   [](const QImage& shot) { return StripTopLeft(shot).x() >= 0; });
    ASSERT_GE(StripTopLeft(dark).x(), 0) << "no label strip in the screenshot";
    EXPECT_FALSE(LitNear(dark, BarOnScreen(36, 0, 200, dark))) << "bin 36, left, in silence";
    fs::remove_all(dir);
}

// What the command line chooses holds for that run only: the settings file
// the program closes with is the one it started with.
TEST(Program, TheCommandLinesChoicesAreNotRemembered)
{
    const fs::path dir = TestDir() / "run-only";
    fs::create_directories(dir / "config" / "korvane");
    std::ofstream(dir / "asound.conf") << "pcm.!default { type null }\n";
    const fs::path settings = dir / "config" / "korvane" / "korvane.ini";
    const std::string remembered = "[korvane]\nversion=1\n[audio]\ndevice=a-device-not-here\n[view]\nscale=3\n";
    std::ofstream(settings) << remembered;
    const fs::path log = dir / "korvane.log", stats = dir / "stats.txt";
    std::ofstream{stats};
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        if (!freopen(log.c_str(), "w", stderr) || !freopen(stats.c_str(), "w", stdout)) _exit(126);
        execl(KORVANE_PROGRAM, KORVANE_PROGRAM, "--stats", "--scale", "7", "--device", "0", "--fullscreen", nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // A second of the window's life, by its own count.
    int status = 0;
    EXPECT_TRUE(AwaitWord(stats, "blocks", pid, status)) << "the window never ran:\n" << Slurp(log);
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Slurp(log);
    const QSettings kept(QString::fromStdString(settings.string()), QSettings::IniFormat);
    EXPECT_EQ(kept.value("view/scale").toInt(), 3) << "--scale was remembered";
    EXPECT_EQ(kept.value("audio/device").toString(), "a-device-not-here") << "--device was remembered";
    EXPECT_EQ(kept.value("window/geometry").toByteArray(), QByteArray()) << "--fullscreen's geometry was remembered";
}

// What the program prints and its status, run by the shell with `env` before
// it; what is read is what `redirect` sends into the pipe.
std::pair<int, std::string> RunToEnd(const std::string& env, const std::string& args,
                                     const std::string& redirect = "2>&1")
{
    const std::string cmd = "env " + env + " " + KORVANE_PROGRAM + " " + args + " " + redirect;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Program, WithoutADisplayItSaysSoAndExits)
{
    const std::string stale = "WAYLAND_DISPLAY=korvane-no-such-compositor";
    for (const std::string& env : std::vector<std::string>{"-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=",
                                  "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:1234",
                                  "-u QT_QPA_PLATFORM -u DISPLAY " + stale,
                                  "-u QT_QPA_PLATFORM DISPLAY=:1234 " + stale,
                                  "-u DISPLAY QT_QPA_PLATFORM=wayland " + stale}) {
        SCOPED_TRACE(env);
        const auto [status, out] = RunToEnd(env, "");
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out.rfind("korvane: cannot open the display", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

TEST(Program, AWaylandThatDoesNotAnswerGivesWayToX)
{
    // The test's own X display is there; the compositor named is not.
    const std::string env = "-u QT_QPA_PLATFORM WAYLAND_DISPLAY=korvane-no-such-compositor";
    const std::string cmd = "exec env " + env + " " + KORVANE_PROGRAM + " --stats";
    const fs::path out = fs::temp_directory_path() / ("korvane-fallback-" + std::to_string(getpid()) + ".txt");
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout)) _exit(126);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    EXPECT_TRUE(AwaitWord(out, "frames", pid, status)) << "the window never ran on X";
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    fs::remove(out);
}

TEST(Program, ACommandLineThatCannotBeKeptSaysOneLine)
{
    struct Case {
        const char* args;
        int status;
        const char* start;   // of the one line; empty: prints the help
    };
    const Case cases[] = {
        {"--help-all", 0, ""},
        {"--bogus", 2, "korvane: unknown option 'bogus' (see korvane --help)"},
        {"--device 5", 2, "korvane: no capture device '5'"},
        {"--device nosuch", 2, "korvane: no capture device 'nosuch'"},
    };
    // With a display and without one: a device that is not there is the command line's fault either way.
    for (const std::string display : {"", "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY= "})
    for (const Case& c : cases) {
        SCOPED_TRACE(display + c.args);
        if (!display.empty() && !*c.start) continue;
        // ALSA's null device alone: numbers past it have nothing behind them.
        const auto [status, out] = RunToEnd(display + "ALSA_CONFIG_PATH=" + NullAlsa().string(), c.args);
        EXPECT_EQ(status, c.status) << out;
        if (*c.start) {
            EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        } else {
            EXPECT_NE(out.find("Usage: korvane"), std::string::npos) << out;
        }
    }
}

// What the program prints goes out whole or it says it could not, as
// coreutils' programs do.
TEST(Program, PrintingIntoAFullDeviceIsAWriteError)
{
    for (const char* args : {"--help", "--version", "--list-devices"}) {
        SCOPED_TRACE(args);
        const auto [status, out] = RunToEnd("ALSA_CONFIG_PATH=" + NullAlsa().string(), args, "2>&1 >/dev/full");
        EXPECT_EQ(status, 1) << out;
        // The list may be preceded by a note about the sound server.
        EXPECT_TRUE(out.ends_with("korvane: write error: No space left on device\n")) << out;
        EXPECT_EQ(out.find("write error"), out.rfind("write error")) << "said once";
    }
}

} // namespace
} // namespace korvane
