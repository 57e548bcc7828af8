// The window's side of sound: the device list and its choice, the notes of
// overruns and a lost device, the once-a-second figures, the record handler.
#include "shell/form1.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QTimer>

#include "analysis/sample_window.h"
#include "audio/audio.h"
#include "shell/file_watch.h"
#include "shell/recording_toggle.h"

namespace korvane {
namespace {

const QString kGone = QStringLiteral(" (gone)");
const QString kAwaited = QStringLiteral(" (waiting)");
// The entry of a device chosen by a name not listed now has no number.
constexpr int kAwaitedEntry = -1;
// A long description is cut in its entry (whole in the tool tip), so that
// the list does not grow as wide as the screen.
constexpr int kEntryWidth = 300;
// Retrying a device that cannot open slows down to this; a change in the
// device list tries again at once.
constexpr int kSlowestRetryMs = 8000;

} // namespace

QString DeviceTip(TAudio& audio, int n)
{
    const std::string what = audio.DeviceDescription(n);
    if (what.empty()) return QString("No capture device number %1").arg(n);
    // The two entries most people want say what they follow.
    const QString tip = QString::fromStdString(what);
    if (tip.startsWith("@DEFAULT_MONITOR@: "))
        return tip + " (the sound of the default output, whichever it is now: the usual choice to watch music or a call)";
    if (tip.startsWith("@DEFAULT_SOURCE@: "))
        return tip + " (the sound server's default input, whichever it is now: the usual choice for a microphone)";
    return tip;
}

QString DeviceCaption(TAudio& audio, int n)
{
    if (n <= 8) return QString("soundDev #%1").arg(n);
    // A source's description, or its name when it has none.
    const QString what = QString::fromStdString(audio.DeviceDescription(n));
    const qsizetype colon = what.indexOf(": ");
    return colon < 0 ? what : what.mid(colon + 2);
}

int FindDevice(TAudio& audio, const QString& nameOrNumber)
{
    // Past the nine entries, only the sources listed now (not the gaps).
    const int count = audio.DeviceCount();
    auto listed = [&](int i) { return i >= 0 && (i <= 8 || (i < count && !audio.DeviceDescription(i).empty())); };
    bool isNumber = false;
    const int n = nameOrNumber.toInt(&isNumber);
    if (isNumber) return listed(n) ? n : -1;
    for (int i = 0; i <= 8 || i < count; ++i) {
        if (!listed(i)) continue;
        const QString tip = DeviceTip(audio, i);
        // The device's own name (before its description), the whole tip, or the entry's caption.
        if (nameOrNumber == tip.section(": ", 0, 0) || nameOrNumber == tip || nameOrNumber == DeviceCaption(audio, i))
            return i;
    }
    return -1;
}

bool TForm1::SelectDevice(const QString& nameOrNumber)
{
    if (!Audio1) return false;
    const int n = FindDevice(*Audio1, nameOrNumber);
    if (n < 0) return false;
    if (devCombo->findData(n) < 0) ListSources();   // listed before its notice came
    const int entry = devCombo->findData(n);
    if (entry < 0) return false;
    devCombo->setCurrentIndex(entry);
    devComboChange();
    return true;
}

void TForm1::ListSources()
{
    if (!Audio1) return;
    // A device awaited by its name, listed now, takes its number.
    if (awaiting_)
        if (const int n = FindDevice(*Audio1, chosenDevice_); n >= 0) {
            awaiting_ = false;
            Audio1->SetAudioDeviceID(n);
        }
    // The nine entries stay; after them the sources as the service lists them now.
    const int chosen = Audio1->AudioDeviceID();
    QString chosenCaption = devCombo->currentIndex() > 8 ? devCombo->currentText() : QString();
    if (chosenCaption.endsWith(kGone)) chosenCaption.chop(kGone.size());
    while (devCombo->count() > 9) devCombo->removeItem(9);
    const int count = Audio1->DeviceCount();
    // Sources that share a description are told apart by their numbers.
    QHash<QString, int> uses;
    for (int n = 9; n < count; ++n)
        if (!Audio1->DeviceDescription(n).empty()) ++uses[DeviceCaption(*Audio1, n)];
    const QFontMetrics metrics = devCombo->fontMetrics();
    for (int n = 9; n < count; ++n) {
        if (!Audio1->DeviceDescription(n).empty()) {
            const QString caption = DeviceCaption(*Audio1, n);
            QString text = metrics.elidedText(caption, Qt::ElideRight, kEntryWidth);
            if (uses.value(caption) > 1) text += QString(" #%1").arg(n);
            devCombo->addItem(text, n);
            devCombo->setItemData(devCombo->count() - 1, DeviceTip(*Audio1, n), Qt::ToolTipRole);
        } else if (n == chosen && !awaiting_ && !chosenCaption.isEmpty()) {
            // The chosen source went away: its entry stays, saying so, while
            // its recording waits for it; back, under its old number, it is itself again.
            devCombo->addItem(chosenCaption + kGone, n);
        }
    }
    if (awaiting_) {
        devCombo->addItem(metrics.elidedText(chosenDevice_, Qt::ElideRight, kEntryWidth) + kAwaited, kAwaitedEntry);
        devCombo->setItemData(devCombo->count() - 1, chosenDevice_ + ": not listed now, recorded once it is",
                              Qt::ToolTipRole);
        devCombo->setCurrentIndex(devCombo->count() - 1);
    } else if (const int entry = devCombo->findData(chosen); entry >= 0) {
        // Back (under its old number, or listed at last), the chosen device is
        // recorded at once rather than at the next try.
        devCombo->setCurrentIndex(entry);
        if (recordingLost_ && !Audio1->DeviceDescription(chosen).empty()) RetryRecording();
    }
    // While the server does not answer, the note says why its sources are missing.
    const QString note = QString::fromStdString(Audio1->DevicesNote());
    const bool showsOld = audioNote->text() == devicesNote_;
    devicesNote_ = note;
    if (awaiting_)
        ShowAudioNote(AwaitedNote());
    else if (showsOld)
        ShowAudioNote({});
    LayOut();   // the list may be wider or narrower now
}

void TForm1::AwaitDevice(const QString& name)
{
    if (!Audio1 || name.isEmpty()) return;
    if (fileWatch) fileWatch->Stop();
    Audio1->Recorder->StopRecording();
    chosenDevice_ = name;
    awaiting_ = true;
    retryTimer_->stop();
    retryTimer_->setInterval(1000);
    recordingLost_ = true;
    ListSources();   // its entry, and its number if it is listed after all
    if (recordingLost_) retryTimer_->start();
    if (recordToggle) recordToggle->Sync();   // stopping finished the file
}

QString TForm1::AwaitedNote() const
{
    if (!devicesNote_.isEmpty()) return QString("Waiting for %1: %2").arg(chosenDevice_, devicesNote_);
    return QString("Waiting for %1, which is not listed now").arg(chosenDevice_);
}

void TForm1::devComboChange()
{
    if (!Audio1) return;
    const QVariant device = devCombo->currentData();
    const int n = device.isValid() ? device.toInt() : devCombo->currentIndex();
    if (n == kAwaitedEntry) return;   // chosen again: it still waits
    // A file playing ends: the picture is the device's again.
    if (fileWatch) fileWatch->Stop();
    Audio1->Recorder->StopRecording();
    if (awaiting_) {
        awaiting_ = false;
        devCombo->removeItem(devCombo->findData(kAwaitedEntry));
    }
    Audio1->SetAudioDeviceID(n);
    // What the settings remember; a source that is gone keeps its name.
    if (!Audio1->DeviceDescription(n).empty()) chosenDevice_ = DeviceTip(*Audio1, n).section(": ", 0, 0);
    Audio1->SetOnRecord([this](TAudio*, const uint8_t* LP, const uint8_t* RP, uint16_t n) { Audio1Record(LP, RP, n); });
    Audio1->OnBufferPlayed = [this](TAudio*) { Audio1BufferPlayed(); };
    Audio1->OnRecordStopped = [this](TAudio*) { Audio1RecordStopped(); };
    retryTimer_->stop();
    retryTimer_->setInterval(1000);
    recordingLost_ = false;
    if (Audio1->Recorder->StartRecording())
        ShowAudioNote({});
    else   // as if lost at once: it may open later (its server not up yet)
        RecordingWaits(QString("Cannot record: %1").arg(QString::fromStdString(Audio1->LastError)));
    if (recordToggle) recordToggle->Sync();   // stopping finished the file
}

void TForm1::RetryRecording()
{
    if (!Audio1) return;
    if (awaiting_) {
        // Some devices come without a notice (a sound card plugged in).
        if (FindDevice(*Audio1, chosenDevice_) >= 0) ListSources();
        return;
    }
    if (!Audio1->Recorder->StartRecording()) {
        // Opening may take a while each time (ALSA's pulse plugin waits for its server).
        retryTimer_->setInterval(std::min(retryTimer_->interval() * 2, kSlowestRetryMs));
        return;
    }
    retryTimer_->stop();
    retryTimer_->setInterval(1000);
    recordingLost_ = false;
    ShowAudioNote({});
}

void TForm1::RecordingWaits(const QString& why)
{
    recordingLost_ = true;
    ShowAudioNote(why + " (trying again)");
    retryTimer_->start();
}

void TForm1::Audio1RecordStopped()
{
    RecordingWaits(QString("Recording stopped: %1").arg(QString::fromStdString(Audio1->LastError)));
}

void TForm1::ShowAudioNote(const QString& text)
{
    // With nothing else to say, the note of a server that does not answer stays.
    const QString shown = text.isEmpty() ? devicesNote_ : text;
    audioNote->setText(shown);
    audioNote->setToolTip(shown);
}

void TForm1::StatsTick()
{
    if (!Audio1) return;
    const uint32_t overruns = Audio1->Recorder->Overruns();
    if (overruns != notedOverruns_) {
        notedOverruns_ = overruns;
        overrunNoteSeconds_ = 5;
        if (!recordingLost_) ShowAudioNote(QString(overruns == 1 ? "%1 overrun: sound was lost" : "%1 overruns: sound was lost").arg(overruns));
    } else if (overrunNoteSeconds_ > 0 && --overrunNoteSeconds_ == 0 && !recordingLost_) {
        ShowAudioNote({});
    }
    // An open device that gives nothing says so, and recording goes on.
    const uint64_t blocks = Audio1->Recorder->BlocksDelivered();
    if (Audio1->Recorder->DeviceOpen && !recordingLost_ && blocks == lastBlocks_) {
        if (++quietSeconds_ >= 2 && overrunNoteSeconds_ == 0) {
            quietNoted_ = true;
            ShowAudioNote(QString("No sound has come from the device for %1 s").arg(quietSeconds_));
        }
    } else {
        quietSeconds_ = 0;
        if (quietNoted_ && !recordingLost_) ShowAudioNote({});
        quietNoted_ = false;
    }
    lastBlocks_ = blocks;
    const FrameStats::Period period = stats_.Close(Audio1->Recorder->BlocksDelivered(), overruns);
    if (options_.onStats) options_.onStats(period);
}

void TForm1::Audio1BufferPlayed()
{
    // The window's files play through a player of their own, off this
    // thread, which tells the window what it has played by its clock.
}

bool TForm1::WatchFile(const QString& path)
{
    return fileWatch && fileWatch->Open(path);
}

void TForm1::Audio1Record(const uint8_t* LP, const uint8_t* RP, uint16_t BufferSize)
{
    const int64_t capturedAt = Audio1->Recorder->BlockCapturedAt();
    MergeBlock(analysis->window, LP, RP, BufferSize, capturedAt != 0 ? capturedAt : MonotonicNs());
}

} // namespace korvane
