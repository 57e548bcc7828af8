#pragma once
// What the window remembers between runs: the device (by its name), the
// time scale, every check box, the camera, and the window's geometry and
// state, in an INI file of the user's (QSettings). Main thread.
#include <QString>
#include <QStringList>

namespace korvane {

class TForm1;

// Applies what `file` holds to the window. A file that is not ours, or not
// readable as settings, is left alone with one warning line on stderr; a
// value out of range is passed over; a device not listed now is waited for
// (TForm1::AwaitDevice).
void LoadWindowSettings(TForm1& form, const QString& file);
// The remembered device alone, for a window whose sound started after the
// rest was loaded (LoadWindowSettings chooses it when the sound is there);
// says nothing of a file LoadWindowSettings has warned about.
void LoadDeviceSetting(TForm1& form, const QString& file);
// False when the file could not be written.
bool SaveWindowSettings(const TForm1& form, const QString& file);
// Why settings cannot be saved in `file`, as the system says it (the file
// or the folder it goes in, or the first one of those to be made); empty
// when nothing stands in the way. Writes nothing.
QString SettingsUnwritable(const QString& file);

// Settings the command line chose for this run only ("audio/device",
// "view/scale", "window/fullscreen"): SaveWindowSettings keeps what the file
// had for them unless the user has changed them in the window since.
void HoldForThisRun(TForm1& form, const QStringList& keys);

} // namespace korvane
