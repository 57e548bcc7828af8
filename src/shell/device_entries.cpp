#include "shell/device_entries.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHash>

#include <algorithm>
#include <string>

#include "audio/audio.h"

namespace korvane {
namespace {

// A long description is cut in its entry (whole in the tool tip), so that
// the list does not grow as wide as the screen.
constexpr int kEntryWidth = 300;
constexpr int kNumbered = DeviceEntry::kNumbered;

} // namespace

QString DeviceEntry::Caption() const
{
    if (number >= 0 && number < kNumbered) return QString("soundDev #%1").arg(number);
    return description.isEmpty() ? name : description;
}

QString DeviceEntry::Tip() const
{
    if (state == State::Awaited) return name + ": not listed now, recorded once it is";
    if (name.isEmpty()) return QString("No capture device number %1").arg(number);
    const QString tip = description.isEmpty() ? name : name + ": " + description;
    if (name == "@DEFAULT_MONITOR@")
        return tip + " (the sound of the default output, whichever it is now: the usual choice to watch music or a call)";
    if (name == "@DEFAULT_SOURCE@")
        return tip + " (the sound server's default input, whichever it is now: the usual choice for a microphone)";
    return tip;
}

bool DeviceEntry::Matches(const QString& nameOrNumber) const
{
    bool isNumber = false;
    const int n = nameOrNumber.toInt(&isNumber);
    if (isNumber) return n == number;
    return (!name.isEmpty() && nameOrNumber == name) || nameOrNumber == Tip() || nameOrNumber == Caption();
}

QList<DeviceEntry> ListDeviceEntries(TAudio& audio)
{
    QList<DeviceEntry> entries;
    const int count = audio.DeviceCount();
    for (int n = 0; n < kNumbered || n < count; ++n) {
        std::string name, description;
        // Past the nine, only the sources listed now (not the gaps).
        if (!audio.DeviceIdentity(n, name, description) && n >= kNumbered) continue;
        entries.append({n, QString::fromStdString(name), QString::fromStdString(description)});
    }
    return entries;
}

const DeviceEntry* FindEntry(const QList<DeviceEntry>& entries, const QString& nameOrNumber)
{
    // An entry with nothing behind it (a number no device has) names nothing.
    for (const DeviceEntry& e : entries)
        if (e.state == DeviceEntry::State::Listed && !e.name.isEmpty() && e.Matches(nameOrNumber)) return &e;
    return nullptr;
}

void ShowDeviceEntries(QComboBox* box, const QList<DeviceEntry>& entries, int current)
{
    // Sources that share a description are told apart by their numbers.
    QHash<QString, int> uses;
    for (const DeviceEntry& e : entries)
        if (e.state == DeviceEntry::State::Listed && e.number >= kNumbered) ++uses[e.Caption()];
    const QFontMetrics metrics = box->fontMetrics();
    box->clear();
    for (const DeviceEntry& e : entries) {
        QString text = e.Caption();
        if (e.number >= kNumbered || e.state == DeviceEntry::State::Awaited) {
            text = metrics.elidedText(text, Qt::ElideRight, kEntryWidth);
            if (e.state == DeviceEntry::State::Listed && uses.value(e.Caption()) > 1) text += QString(" #%1").arg(e.number);
        }
        if (e.state == DeviceEntry::State::Gone) text += " (gone)";
        if (e.state == DeviceEntry::State::Awaited) text += " (waiting)";
        box->addItem(text, e.number);
        // A source that went away says so in its entry alone, as before.
        if (e.state != DeviceEntry::State::Gone) box->setItemData(box->count() - 1, e.Tip(), Qt::ToolTipRole);
    }
    box->setCurrentIndex(current);
}

int DeviceListWidth(const QComboBox* box)
{
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    return std::clamp(widest + 40, 119, 260);
}

} // namespace korvane
