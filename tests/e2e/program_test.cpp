// The real program under the test's display, recording a known signal from a
// real-time paced ALSA source (a PulseAudio null sink of the test's own).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/pulse_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Program, RunsOnAPacedSourceAndClosesCleanly)
{
    const fs::path dir = fs::temp_directory_path() / ("korvane-e2e-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path signal = dir / "signal.raw";
    ASSERT_EQ(std::system((std::string(KORVANE_MAKE_SIGNAL) + " " + signal.string() + " 20").c_str()), 0);
    std::ofstream(dir / "asound.conf") << test::PulseServer::AlsaPcm("!default", signal.string());
    test::PulseServer server(dir / "pulse");
    ASSERT_TRUE(server.Running());

    const fs::path log = dir / "korvane.log";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
        freopen(log.c_str(), "w", stderr);
        execl(KORVANE_PROGRAM, KORVANE_PROGRAM, nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended early:\n" << Slurp(log);

    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    shot.save(QString(KORVANE_BUILD_DIR) + "/e2e-program.png");
    std::set<QRgb> colours;
    int stripBlue = 0, grey = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            colours.insert(p);
            stripBlue += p == qRgb(0, 0, 64);
            grey += qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) > 100 && qRed(p) < 200;
        }
    }
    EXPECT_GT(colours.size(), 10u) << "the picture is uniform";
    EXPECT_GT(stripBlue, 5000) << "no label strip";
    EXPECT_GT(grey, 100) << "no labels on the strip";

    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << Slurp(log);
    const std::string errors = Slurp(log);
    EXPECT_EQ(errors.find("QThread"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    fs::remove_all(dir);
}

TEST(Program, WithoutADisplayItSaysSoAndExits)
{
    for (const char* display : {"", ":1234"}) {
        const std::string cmd = std::string("env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=") + display + " " +
                                KORVANE_PROGRAM + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        const int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << display;
        EXPECT_EQ(out.rfind("korvane: cannot open the display", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

} // namespace
} // namespace korvane
