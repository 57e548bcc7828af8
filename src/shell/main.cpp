// Korvane: a real-time audio spectrum analyser and 3-D sonogram viewer.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/form1.h"
#include "shell/heap_tuning.h"

namespace {

int quitPipe[2] = {-1, -1};

void OnQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(quitPipe[1], &byte, 1);
}

// Qt aborts when it cannot reach the display; say so plainly instead.
bool DisplayReachable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (std::getenv("WAYLAND_DISPLAY") || (platform && std::string_view(platform) != "xcb")) return true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = c && xcb_connection_has_error(c) == 0;
    if (c) xcb_disconnect(c);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    korvane::KeepHeapMapped();
    // Rounding to nearest with ties to even, every exception masked: the
    // numbers shown everywhere assume it.
    std::fesetround(FE_TONEAREST);
    std::feclearexcept(FE_ALL_EXCEPT);

    if (!DisplayReachable()) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "korvane: cannot open the display%s%s%s; run it on a desktop (or under xvfb-run)\n",
                     display ? " \"" : "", display ? display : "", display ? "\"" : "");
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("korvane");
    QApplication::setApplicationDisplayName("Korvane");
    QApplication::setApplicationVersion("R9");

    QCommandLineParser parser;
    parser.setApplicationDescription("Real-time audio spectrum analyser and 3-D sonogram viewer.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption stats("stats", "Print once a second: blocks read, frames drawn, overruns and the "
                                            "sound-to-screen latency (median and worst).");
    parser.addOption(stats);
    if (!parser.parse(QApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString why = parser.errorText().isEmpty()
                                ? QString("unexpected argument '%1'").arg(parser.positionalArguments().value(0))
                                : parser.errorText();
        std::fprintf(stderr, "korvane: %s (see korvane --help)\n", qPrintable(why));
        return 2;
    }
    if (parser.isSet(help)) parser.showHelp(0);
    if (parser.isSet(version)) parser.showVersion();

    korvane::TForm1::Options options;
    if (parser.isSet(stats)) {
        options.onStats = [](const korvane::FrameStats::Period& p) {
            std::printf("%s\n", korvane::FrameStats::Text(p).c_str());
            std::fflush(stdout);
        };
    }
    korvane::TForm1 form(std::move(options));
    form.show();

    // SIGTERM and SIGINT close the window as the user would.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, quitPipe) == 0) {
        auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] { form.close(); });
        signal(SIGTERM, OnQuitSignal);
        signal(SIGINT, OnQuitSignal);
    }
    return app.exec();
}
