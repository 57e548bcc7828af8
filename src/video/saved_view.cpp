/*
 * Reads the view the window remembers from its INI settings file over a VideoView: the check
 * boxes, the time scale and the camera. The file is accepted only if its version key matches the
 * window's format. Each value that is missing or out of range keeps the value already in the view.
 */
#include "video/saved_view.h"

#include <QFileInfo>
#include <QSettings>

#include <cmath>

namespace korvane {
namespace {

// The window's settings format (shell/window_settings.cpp writes it).
constexpr int kSettingsVersion = 1;

// Keeps out unchanged unless the key parses as a finite number within lo..hi inclusive.
void Number(const QSettings& s, const char* key, double lo, double hi, float& out)
{
    bool ok = false;
    const double v = s.value(key).toDouble(&ok);
    if (ok && std::isfinite(v) && v >= lo && v <= hi) out = static_cast<float>(v);
}

void Check(const QSettings& s, const char* box, bool& out)
{
    const QVariant v = s.value(QString("checks/") + box);
    // A missing key leaves the default in place, not false.
    if (v.isValid()) out = v.toBool();
}

} // namespace

std::string WindowSettingsFile()
{
    // This is the file QSettings uses for the INI format, user scope, organization and application
    // both "korvane".
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "korvane", "korvane").fileName().toStdString();
}

bool ReadSavedView(const std::string& file, VideoView& view, std::string& why)
{
    const QString path = QString::fromStdString(file);
    if (!QFileInfo(path).isFile()) {
        why = "there are no saved settings in " + file;
        return false;
    }
    const QSettings s(path, QSettings::IniFormat);
    // A missing version key reads as 0, which fails this check.
    if (s.status() != QSettings::NoError || s.value("korvane/version").toInt() != kSettingsVersion) {
        why = file + " is not a Korvane settings file";
        return false;
    }
    SceneSwitches& sw = view.switches;
    Check(s, "sono_check", sw.sono);
    Check(s, "rot8_check", sw.rot8);
    Check(s, "dB_check", sw.dB);
    Check(s, "Hz_check", sw.Hz);
    Check(s, "col_check", sw.col);
    Check(s, "stereoSpec_check", sw.stereoSpec);
    Check(s, "boostHi_check", sw.boostHi);
    bool ok = false;
    // A scale that does not parse, or falls outside kMinTimeScale..kMaxTimeScale, leaves the time
    // scale unchanged.
    if (const int scale = s.value("view/scale").toInt(&ok); ok && scale >= kMinTimeScale && scale <= kMaxTimeScale)
        view.timeScale = scale;
    Number(s, "camera/zoom", -1000, 1000, view.camera.viewZoom);
    Number(s, "camera/yaw", -1e6, 1e6, view.camera.viewYaw);
    Number(s, "camera/panX", -1000, 1000, view.camera.viewPanX);
    Number(s, "camera/panY", -1000, 1000, view.camera.viewPanY);
    return true;
}

} // namespace korvane
