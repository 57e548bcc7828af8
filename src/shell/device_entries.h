#pragma once
// The input list as data: each entry knows the device it opens by number and
// name, and its text for people is made from those, never read back. Main
// thread.
#include <QList>
#include <QString>

class QComboBox;

namespace korvane {

class TAudio;

struct DeviceEntry {
    enum class State { Listed, Gone, Awaited };
    // An entry chosen by a name not listed now has no number.
    static constexpr int kAwaited = -1;
    // The system's devices are numbered 0 to 8; a sound server's sources follow.
    static constexpr int kNumbered = 9;

    int number = 0;
    QString name;          // the PCM's or source's own name: what the settings remember
    QString description;   // for people; may be empty
    State state = State::Listed;

    // "soundDev #n" for the nine, a source by its description (its name without one).
    QString Caption() const;
    // What the entry opens, whole, with a word on the two defaults most people want.
    QString Tip() const;
    // Whether `nameOrNumber` stands for it: its number, name, whole tip or caption.
    bool Matches(const QString& nameOrNumber) const;
};

// The nine numbered entries, then the sound server's sources listed now.
QList<DeviceEntry> ListDeviceEntries(TAudio& audio);
// The listed entry with a device behind it that a name or number stands
// for; null for none.
const DeviceEntry* FindEntry(const QList<DeviceEntry>& entries, const QString& nameOrNumber);
// Fills `box` with the entries (each a device number as its data; long
// descriptions cut, twins told apart by number) and selects entry `current`.
void ShowDeviceEntries(QComboBox* box, const QList<DeviceEntry>& entries, int current);

// Wide enough for the list's longest entry, within reason.
int DeviceListWidth(const QComboBox* box);

} // namespace korvane
