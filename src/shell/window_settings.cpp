#include "shell/window_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QSettings>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/audio.h"
#include "shell/form1.h"

namespace korvane {
namespace {

constexpr int kVersion = 1;

QList<QCheckBox*> Checks(const TForm1& f)
{
    return {f.stereoSpec_check, f.sono_check, f.Hz_check, f.dB_check, f.col_check, f.boostHi_check, f.fps_Check,
            f.rot8_check};
}

void Warn(const QString& file, const char* why)
{
    std::fprintf(stderr, "korvane: ignoring the settings in %s: %s\n", qPrintable(file), why);
}

// A finite number within [lo, hi], or nothing.
bool Number(const QSettings& s, const char* key, double lo, double hi, float& out)
{
    bool ok = false;
    const double v = s.value(key).toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < lo || v > hi) return false;
    out = static_cast<float>(v);
    return true;
}

// The device as the settings name it: by the PCM's or source's name, which
// stays when the numbering changes. The user's choice, which a device that
// could not open, or is gone, does not change.
QString DeviceSetting(const TForm1& f)
{
    return f.Audio1 ? f.ChosenDevice() : QString();
}

// What the window shows now for a key HoldForThisRun takes.
QVariant Current(const TForm1& f, const QString& key)
{
    if (key == "audio/device") return DeviceSetting(f);
    if (key == "view/scale") return f.ScrollBar1->value();
    if (key == "window/fullscreen") return f.isFullScreen();
    return {};
}

// A device not listed now (its server away, a source not there yet) is
// waited for, as one lost while recording is.
void ChooseDevice(TForm1& f, const QSettings& s)
{
    const QString device = s.value("audio/device").toString();
    if (device.isEmpty() || !f.Audio1) return;
    const int n = FindDevice(*f.Audio1, device);
    if (n > 0)
        f.SelectDevice(device);
    else if (n < 0)
        f.AwaitDevice(device);
}

} // namespace

void HoldForThisRun(TForm1& f, const QStringList& keys)
{
    for (const QString& key : keys) f.heldSettings.append({key, Current(f, key)});
}

void LoadWindowSettings(TForm1& f, const QString& file)
{
    if (!QFileInfo::exists(file)) return;
    QSettings s(file, QSettings::IniFormat);
    if (s.status() != QSettings::NoError) return Warn(file, "it cannot be read as settings");
    if (s.value("korvane/version").toInt() != kVersion) return Warn(file, "it is not a Korvane settings file");

    if (const QByteArray geometry = s.value("window/geometry").toByteArray(); !geometry.isEmpty())
        f.restoreGeometry(geometry);
    for (QCheckBox* box : Checks(f)) {
        const QVariant v = s.value("checks/" + box->objectName());
        if (v.isValid()) box->setChecked(v.toBool());
    }
    bool ok = false;
    if (const int scale = s.value("view/scale").toInt(&ok); ok && scale >= 1 && scale <= 32) f.ScrollBar1->setValue(scale);
    Number(s, "camera/zoom", -1000, 1000, f.camera.viewZoom);
    Number(s, "camera/yaw", -1e6, 1e6, f.camera.viewYaw);
    Number(s, "camera/panX", -1000, 1000, f.camera.viewPanX);
    Number(s, "camera/panY", -1000, 1000, f.camera.viewPanY);
    ChooseDevice(f, s);
}

void LoadDeviceSetting(TForm1& f, const QString& file)
{
    if (!QFileInfo::exists(file)) return;
    QSettings s(file, QSettings::IniFormat);
    if (s.status() == QSettings::NoError && s.value("korvane/version").toInt() == kVersion) ChooseDevice(f, s);
}

bool SaveWindowSettings(const TForm1& f, const QString& file)
{
    QSettings s(file, QSettings::IniFormat);
    // What the command line chose and the user left as it was: the file's own values stay.
    QList<QPair<QString, QVariant>> kept;
    for (const auto& [key, value] : f.heldSettings) {
        if (Current(f, key) != value) continue;
        const QString stored = key == "window/fullscreen" ? "window/geometry" : key;
        kept.append({stored, s.value(stored)});
    }
    // Without sound (not started yet, or start-up failed) the file's device stays.
    const QString chosen = DeviceSetting(f);
    const QVariant device = chosen.isEmpty() ? s.value("audio/device") : QVariant(chosen);
    s.clear();
    s.setValue("korvane/version", kVersion);
    s.setValue("window/geometry", f.saveGeometry());
    for (QCheckBox* box : Checks(f)) s.setValue("checks/" + box->objectName(), box->isChecked());
    s.setValue("view/scale", f.ScrollBar1->value());
    s.setValue("camera/zoom", f.camera.viewZoom);
    s.setValue("camera/yaw", f.camera.viewYaw);
    s.setValue("camera/panX", f.camera.viewPanX);
    s.setValue("camera/panY", f.camera.viewPanY);
    if (device.isValid()) s.setValue("audio/device", device);
    for (const auto& [key, value] : kept) {
        if (value.isValid())
            s.setValue(key, value);
        else
            s.remove(key);
    }
    s.sync();
    return s.status() == QSettings::NoError;
}

QString SettingsUnwritable(const QString& file)
{
    const std::string path = QFile::encodeName(file).toStdString();
    auto why = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return why(EISDIR);
        if (::access(path.c_str(), W_OK) != 0) return why(errno);
    } else if (errno != ENOENT) {
        return why(errno);
    }
    // The folder, or the nearest one that exists, which the rest is made in.
    std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    if (folder.empty()) folder = path.starts_with('/') ? "/" : ".";
    while (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return why(errno);
        const size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    }
    if (!S_ISDIR(st.st_mode)) return why(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return why(errno);
    return {};
}

} // namespace korvane
