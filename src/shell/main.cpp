// Korvane: a real-time audio spectrum analyser and 3-D sonogram viewer.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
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

    korvane::TForm1 form;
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
