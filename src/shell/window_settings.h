#pragma once
// What the window remembers between runs: the device (by its name), the
// time scale, every check box, the camera, and the window's geometry and
// state, in an INI file of the user's (QSettings). It reaches the parts of
// the window it keeps, never the form. Main thread.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

class QCheckBox;
class QScrollBar;
class QWidget;

namespace korvane {

struct Camera;
class NotesLine;
class SoundSession;

class WindowSettings {
public:
    struct Parts {
        QWidget* window = nullptr;
        QList<QCheckBox*> checks;
        QScrollBar* scale = nullptr;
        Camera* camera = nullptr;
        SoundSession* sound = nullptr;
        NotesLine* notes = nullptr;   // where "cannot be saved" is said
    };
    // An empty `file`: nothing is remembered.
    WindowSettings(QString file, Parts parts);

    // Applies what the file holds. A file that is not ours, or not readable
    // as settings, is left alone with one warning line on stderr; a value
    // out of range is passed over; a device not listed now is waited for.
    void Load();
    // The remembered device alone, for sound started after the rest was
    // loaded; says nothing of a file Load has warned about.
    void LoadDevice();
    // Writes the window's settings; when they cannot be written, says so once.
    void Save();
    // Says once, on stderr and in the notes, when the file cannot be written.
    void NoteIfUnsavable();
    // Settings the command line chose for this run only ("audio/device",
    // "view/scale", "window/fullscreen"): Save keeps what the file had for
    // them unless the user has changed them in the window since.
    void HoldForThisRun(const QStringList& keys);

private:
    QVariant Current(const QString& key) const;
    void ChooseDevice(const QString& device);
    bool Write();
    void CannotBeSaved(const QString& why);

    QString file_;
    Parts parts_;
    QList<QPair<QString, QVariant>> held_;   // each with the window's value then
    bool unsavableSaid_ = false;
};

// Why settings cannot be saved in `file`, as the system says it (the file
// or the folder it goes in, or the first one of those to be made); empty
// when nothing stands in the way. Writes nothing.
QString SettingsUnwritable(const QString& file);

} // namespace korvane
