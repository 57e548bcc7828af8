/*
 * Keeps the window's settings in an INI file through QSettings, together with a check of whether
 * that file can be written. Load applies each stored value that passes its range check, and
 * LoadDevice applies the device alone. Save calls Write, and on failure reports once through
 * CannotBeSaved, which NoteIfUnsavable also uses. HoldForThisRun snapshots the window's values, so
 * that Write puts back the file's own entries for keys the user left unchanged. SettingsUnwritable
 * asks the system, through stat and access, why the file or its nearest existing folder cannot be
 * written.
 */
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

#include "analysis/analysis_constants.h"
#include "render/camera.h"
#include "shell/notes_line.h"
#include "shell/one_line.h"
#include "shell/sound_session.h"

namespace korvane {
namespace {

// Load and LoadDevice pass over a file with any other korvane/version, and Write stamps this one.
constexpr int kVersion = 1;

// Returns void so that Load can end with `return Warn(...)`.
void Warn(const QString& file, const char* why)
{
    std::fprintf(stderr, "korvane: ignoring the settings in %s: %s\n", qPrintable(file), why);
}

// A finite number within [lo, hi], or nothing.
bool Number(const QSettings& s, const char* key, double lo, double hi, float& out)
{
    // On rejection `out` is left untouched: a zoom of 5000 fails the [-1000, 1000] check, so the
    // camera keeps its present zoom.
    bool ok = false;
    const double v = s.value(key).toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < lo || v > hi) return false;
    out = static_cast<float>(v);
    return true;
}

// The same checks as Load, but silent, so that LoadDevice does not repeat Load's warning.
bool Ours(const QSettings& s)
{
    return s.status() == QSettings::NoError && s.value("korvane/version").toInt() == kVersion;
}

} // namespace

WindowSettings::WindowSettings(QString file, Parts parts) : file_(std::move(file)), parts_(std::move(parts)) {}

// The device as the settings name it: by the PCM's or source's name, which
// stays when the numbering changes; the user's choice, which a device that
// could not open, or is gone, does not change.
QVariant WindowSettings::Current(const QString& key) const
{
    // Any other key gives an invalid QVariant.
    if (key == "audio/device") return parts_.sound->Chosen();
    if (key == "view/scale") return parts_.scale->value();
    if (key == "window/fullscreen") return parts_.window->isFullScreen();
    return {};
}

void WindowSettings::HoldForThisRun(const QStringList& keys)
{
    // Each key is paired with its value at this moment; Write compares against that value.
    for (const QString& key : keys) held_.append({key, Current(key)});
}

// A device not listed now (its server away, a source not there yet) is
// waited for, as one lost while recording is.
void WindowSettings::ChooseDevice(const QString& device)
{
    // An index of zero leaves the choice as it is; only a positive index is chosen.
    if (device.isEmpty() || !parts_.sound->Audio()) return;
    const int n = parts_.sound->Find(device);
    if (n > 0)
        parts_.sound->Choose(n);
    else if (n < 0)
        parts_.sound->Await(device);
}

void WindowSettings::Load()
{
    // A missing file is not an error: nothing has been saved yet.
    if (file_.isEmpty() || !QFileInfo::exists(file_)) return;
    QSettings s(file_, QSettings::IniFormat);
    if (s.status() != QSettings::NoError) return Warn(file_, "it cannot be read as settings");
    if (s.value("korvane/version").toInt() != kVersion) return Warn(file_, "it is not a Korvane settings file");

    if (const QByteArray geometry = s.value("window/geometry").toByteArray(); !geometry.isEmpty())
        parts_.window->restoreGeometry(geometry);
    for (QCheckBox* box : parts_.checks) {
        const QVariant v = s.value("checks/" + box->objectName());
        if (v.isValid()) box->setChecked(v.toBool());
    }
    bool ok = false;
    // A scale outside kMinTimeScale..kMaxTimeScale, or one that is not a number, leaves the scroll
    // bar as it is.
    if (const int scale = s.value("view/scale").toInt(&ok); ok && scale >= kMinTimeScale && scale <= kMaxTimeScale)
        parts_.scale->setValue(scale);
    Camera& c = *parts_.camera;
    Number(s, "camera/zoom", -1000, 1000, c.viewZoom);
    Number(s, "camera/yaw", -1e6, 1e6, c.viewYaw);
    Number(s, "camera/panX", -1000, 1000, c.viewPanX);
    Number(s, "camera/panY", -1000, 1000, c.viewPanY);
    ChooseDevice(s.value("audio/device").toString());
}

void WindowSettings::LoadDevice()
{
    if (file_.isEmpty() || !QFileInfo::exists(file_)) return;
    QSettings s(file_, QSettings::IniFormat);
    if (Ours(s)) ChooseDevice(s.value("audio/device").toString());
}

void WindowSettings::Save()
{
    if (file_.isEmpty() || Write()) return;
    // An empty reason from the probe falls back to a generic one.
    const QString why = SettingsUnwritable(file_);
    CannotBeSaved(why.isEmpty() ? QString("it could not be written") : why);
}

bool WindowSettings::Write()
{
    QSettings s(file_, QSettings::IniFormat);
    // What the command line chose and the user left as it was: the file's own values stay.
    QList<QPair<QString, QVariant>> kept;
    // A held key still at its recorded value keeps the file's stored entry. Full screen maps to
    // window/geometry, the entry that holds the window's saved state.
    for (const auto& [key, value] : held_) {
        if (Current(key) != value) continue;
        const QString stored = key == "window/fullscreen" ? "window/geometry" : key;
        kept.append({stored, s.value(stored)});
    }
    // Without sound (not started yet, or start-up failed) the file's device stays.
    const QString chosen = parts_.sound->Audio() ? parts_.sound->Chosen() : QString();
    // This is read before clear(), which would erase it.
    const QVariant device = chosen.isEmpty() ? s.value("audio/device") : QVariant(chosen);
    // Clearing drops any entry that is no longer written, such as one for a check box that has
    // been removed.
    s.clear();
    s.setValue("korvane/version", kVersion);
    s.setValue("window/geometry", parts_.window->saveGeometry());
    for (QCheckBox* box : parts_.checks) s.setValue("checks/" + box->objectName(), box->isChecked());
    s.setValue("view/scale", parts_.scale->value());
    const Camera& c = *parts_.camera;
    s.setValue("camera/zoom", c.viewZoom);
    s.setValue("camera/yaw", c.viewYaw);
    s.setValue("camera/panX", c.viewPanX);
    s.setValue("camera/panY", c.viewPanY);
    if (device.isValid()) s.setValue("audio/device", device);
    // This runs after the fresh values so that it overrides them; an entry the file lacked is
    // removed, not written.
    for (const auto& [key, value] : kept) {
        if (value.isValid())
            s.setValue(key, value);
        else
            s.remove(key);
    }
    // sync() writes to disk, and status() then shows whether that write failed.
    s.sync();
    return s.status() == QSettings::NoError;
}

void WindowSettings::NoteIfUnsavable()
{
    if (file_.isEmpty()) return;
    if (const QString why = SettingsUnwritable(file_); !why.isEmpty()) CannotBeSaved(why);
}

void WindowSettings::CannotBeSaved(const QString& why)
{
    // Says it only once for each object, whether the cause came from Save or from NoteIfUnsavable.
    if (unsavableSaid_) return;
    unsavableSaid_ = true;
    std::fprintf(stderr, "korvane: cannot save the settings in %s: %s\n", qPrintable(OneLine(file_)), qPrintable(why));
    parts_.notes->Set(NoteSlot::Settings, QString("Settings will not be saved: %1").arg(why));
}

QString SettingsUnwritable(const QString& file)
{
    const std::string path = QFile::encodeName(file).toStdString();
    auto why = [](int error) { return QString::fromLocal8Bit(std::strerror(error)); };
    struct stat st{};
    // For an existing file: a directory gives EISDIR, and a file that is not writable gives
    // access's errno.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return why(EISDIR);
        if (::access(path.c_str(), W_OK) != 0) return why(errno);
    } else if (errno != ENOENT) {
        return why(errno);
    }
    // The folder, or the nearest one that exists, which the rest is made in.
    std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    if (folder.empty()) folder = path.starts_with('/') ? "/" : ".";
    // Climbs to the nearest folder that exists. If "a/b" and "a" are both missing, the loop ends
    // at "."; any stat error other than ENOENT is returned.
    while (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return why(errno);
        const size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    }
    if (!S_ISDIR(st.st_mode)) return why(ENOTDIR);
    // Creating entries in the folder needs both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return why(errno);
    return {};
}

} // namespace korvane
