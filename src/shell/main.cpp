// Korvane: a real-time audio spectrum analyser and 3-D sonogram viewer.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCoreApplication>
#include <QScrollBar>
#include <QSettings>
#include <QSocketNotifier>

#include <cerrno>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "audio/audio.h"
#include "shell/command_line.h"
#include "shell/device_entries.h"
#include "shell/form1.h"
#include "shell/window_settings.h"
#include "shell/heap_tuning.h"
#include "shell/one_line.h"
#include "shell/recording_toggle.h"

namespace {

int quitPipe[2] = {-1, -1};

void OnQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(quitPipe[1], &byte, 1);
}

// Whether a Wayland compositor listens at WAYLAND_DISPLAY (a socket name in
// XDG_RUNTIME_DIR, or a path).
bool WaylandReachable(const char* name)
{
    std::string path = name;
    if (!path.starts_with('/')) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

bool XReachable()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = c && xcb_connection_has_error(c) == 0;
    if (c) xcb_disconnect(c);
    return ok;
}

// Qt aborts when it cannot reach the display; say so plainly instead. A
// Wayland that does not answer gives way to X when there is one.
bool DisplayReachable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view chosen = platform ? platform : "";
    if (!chosen.empty() && !chosen.starts_with("wayland") && chosen != "xcb") return true;   // offscreen and the like
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (chosen != "xcb" && wayland && *wayland) {
        if (WaylandReachable(wayland)) return true;
        if (!XReachable()) return false;
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return true;
    }
    return chosen.starts_with("wayland") ? false : XReachable();
}

int Fail(const QString& why)
{
    std::fprintf(stderr, "korvane: %s\n", qPrintable(korvane::OneLine(why)));   // a name may hold a newline
    return 2;
}

// What was printed to stdout reached it, or status 1 with coreutils' words.
int Printed()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "korvane: write error: %s\n", std::strerror(errno ? errno : EIO));
    return 1;
}

// Whether --device names a capture entry; asked before there is a window
// when there is no display, so it fails the same way with one or without.
bool DeviceListed(int argc, char** argv, const QString& nameOrNumber)
{
    QCoreApplication app(argc, argv);
    korvane::TAudio audio(nullptr);
    const QList<korvane::DeviceEntry> entries = korvane::ListDeviceEntries(audio);
    return korvane::FindEntry(entries, nameOrNumber) != nullptr;
}

// The capture entries, numbered as the tool bar's list and --device take them.
int ListDevices(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    korvane::TAudio audio(nullptr);
    for (const korvane::DeviceEntry& e : korvane::ListDeviceEntries(audio)) {
        // The nine with what each opens; then the sound server's sources: number, description, source name.
        if (e.number < korvane::DeviceEntry::kNumbered)
            std::printf("%d  soundDev #%d  %s\n", e.number, e.number, qPrintable(e.Tip()));
        else
            std::printf("%d  %s  %s\n", e.number, qPrintable(e.Caption()), qPrintable(e.name));
    }
    if (const std::string note = audio.DevicesNote(); !note.empty()) std::fprintf(stderr, "korvane: %s\n", note.c_str());
    return Printed();
}

} // namespace

int main(int argc, char** argv)
{
    korvane::KeepHeapMapped();
    // Rounding to nearest with ties to even, every exception masked: the
    // numbers shown everywhere assume it.
    std::fesetround(FE_TONEAREST);
    std::feclearexcept(FE_ALL_EXCEPT);

    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCoreApplication::setApplicationName("korvane");
    QCoreApplication::setApplicationVersion(KORVANE_VERSION);
    korvane::CommandLine line;
    QString error;
    switch (korvane::ParseCommandLine(arguments, line, error)) {
    case korvane::CommandLineResult::Error: return Fail(error + " (see korvane --help)");
    case korvane::CommandLineResult::Help: std::printf("%s", qPrintable(line.helpText)); return Printed();
    case korvane::CommandLineResult::Version: std::printf("korvane %s\n", KORVANE_VERSION); return Printed();
    case korvane::CommandLineResult::Run: break;
    }
    if (line.listDevices) return ListDevices(argc, argv);

    const QString noDevice = QString("no capture device '%1' (see korvane --list-devices)").arg(line.device);
    if (!DisplayReachable()) {
        if (!line.device.isEmpty() && !DeviceListed(argc, argv, line.device)) return Fail(noDevice);
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* display = std::getenv("DISPLAY");
        const char* shown = wayland && *wayland && !(display && *display) ? wayland : display;
        std::fprintf(stderr, "korvane: cannot open the display%s%s%s; run it on a desktop (or under xvfb-run)\n",
                     shown ? " \"" : "", shown ? shown : "", shown ? "\"" : "");
        return 1;
    }

    // The name error boxes carry. Not set as the display name, which Qt
    // would append to the window's title, which names it already.
    QCoreApplication::setApplicationName("Korvane");
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName("io.github.korvane.korvane");

    korvane::TForm1::Options options;
    options.settingsFile = QSettings(QSettings::IniFormat, QSettings::UserScope, "korvane", "korvane").fileName();
    if (line.stats) {
        options.onStats = [](const korvane::FrameStats::Period& p) {
            std::printf("%s\n", korvane::FrameStats::Text(p).c_str());
            std::fflush(stdout);
        };
    }
    // A plain start shows its first frame before it opens the sound; what
    // the command line asks of the sound needs it at once.
    options.soundAfterFirstFrame = line.device.isEmpty() && line.record.isEmpty() && line.file.isEmpty();
    korvane::TForm1 form(std::move(options));
    // The command line wins over what the window remembers.
    if (!line.device.isEmpty() && !form.SelectDevice(line.device))
        return Fail(noDevice);
    if (line.scale > 0) form.ScrollBar1->setValue(line.scale);
    if (line.maxFps > 0) form.SetMaxFps(line.maxFps);
    if (line.fullscreen) form.setWindowState(form.windowState() | Qt::WindowFullScreen);
    // For this run only: what the user changes in the window is what is remembered.
    QStringList runOnly;
    if (!line.device.isEmpty()) runOnly << "audio/device";
    if (line.scale > 0) runOnly << "view/scale";
    if (line.fullscreen) runOnly << "window/fullscreen";
    form.settings->HoldForThisRun(runOnly);
    if (!line.record.isEmpty()) {
        // A file made meanwhile is left alone too.
        const std::string why = form.recordToggle ? form.recordToggle->StartTo(line.record, true)
                                                  : "the window could not start: " + form.startupError;
        if (!why.empty())
            return Fail(QString("cannot record to %1: %2").arg(line.record, QString::fromStdString(why)));
    }
    form.show();
    // A file named on the command line plays into the picture; one that
    // cannot be read says so in the window, which stays on the device.
    if (!line.file.isEmpty()) form.WatchFile(line.file);

    // SIGTERM and SIGINT close the window as the user would.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, quitPipe) == 0) {
        auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] { form.close(); });
        signal(SIGTERM, OnQuitSignal);
        signal(SIGINT, OnQuitSignal);
    }
    return app.exec();
}
