#include "shell/sound_session.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include "analysis/analysis_constants.h"
#include "analysis/sample_window.h"
#include "audio/audio.h"
#include "platform/monotonic_clock.h"

namespace korvane {
namespace {

// Retrying a device that cannot open slows down to this; a change in the
// device list tries again at once.
constexpr int kFirstRetryMs = 1000;
constexpr int kSlowestRetryMs = 8000;
constexpr int kOverrunNoteSeconds = 5;
constexpr int kQuietSeconds = 2;   // without a block before the note says so

} // namespace

SoundSession::SoundSession(QObject* owner, SampleWindow& samples) : QObject(owner), samples_(samples)
{
    retryTimer_ = new QTimer(this);
    retryTimer_->setInterval(kFirstRetryMs);
    connect(retryTimer_, &QTimer::timeout, this, &SoundSession::Retry);
}

SoundSession::~SoundSession()
{
    Close();
}

void SoundSession::Close()
{
    // The component delivers into the sample window on its own thread: no
    // block comes once the handler is gone, and then the devices stop.
    if (audio_) audio_->SetOnRecord({});
    audio_.reset();
    retryTimer_->stop();
}

void SoundSession::Start(std::unique_ptr<WaveService> service, uint32_t windowLength)
{
    if (audio_) return;
    audio_ = std::make_unique<TAudio>(nullptr, std::move(service));
    // Every event of the component, in one place.
    audio_->SetOnRecord([this](TAudio*, const uint8_t* LP, const uint8_t* RP, uint16_t n) { Record(LP, RP, n); });
    audio_->OnBufferPlayed = [this](TAudio*) { Q_EMIT bufferPlayed(); };
    audio_->OnRecordStopped = [this](TAudio*) {
        Waits(QString("Recording stopped: %1").arg(QString::fromStdString(audio_->LastError)));
    };
    audio_->OnCaptureStopped = [this](TAudio*) { Q_EMIT captureStopped(); };
    audio_->OnCaptureContinued = [this](TAudio*, int part) { Q_EMIT captureContinued(part); };
    audio_->OnCaptureGap = [this](TAudio*, int64_t ms) { Q_EMIT captureGap(ms); };
    audio_->OnDevicesChanged = [this](TAudio*) { List(); };
    // The nine numbers are each set once, as the window always has.
    for (int n = 0; n < DeviceEntry::kNumbered; ++n) audio_->SetAudioDeviceID(n);
    TRecorder& r = *audio_->Recorder;
    r.SetChannels(Stereo);
    r.SetSplitChannels(true);
    r.SetNoSamples(windowLength);
    r.SetSampleRate(kSampleRate);
    // Nothing the user does yet: the window may be on the screen already.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    r.Triggered = true;
    List();
}

void SoundSession::Record(const uint8_t* LP, const uint8_t* RP, uint16_t n)
{
    const int64_t capturedAt = audio_->Recorder->BlockCapturedAt();
    MergeBlock(samples_, LP, RP, n, capturedAt != 0 ? capturedAt : MonotonicNs());
}

int SoundSession::CurrentEntry() const
{
    const int number = awaiting_ ? DeviceEntry::kAwaited : audio_ ? audio_->AudioDeviceID() : 0;
    for (int i = 0; i < entries_.size(); ++i)
        if (entries_[i].number == number) return i;
    return -1;
}

int SoundSession::Find(const QString& nameOrNumber) const
{
    if (!audio_) return -1;
    const QList<DeviceEntry> listed = ListDeviceEntries(*audio_);   // the entry found lives in it
    const DeviceEntry* e = FindEntry(listed, nameOrNumber);
    return e ? e->number : -1;
}

bool SoundSession::Select(const QString& nameOrNumber)
{
    const int n = Find(nameOrNumber);
    if (n < 0) return false;
    Choose(n);
    return true;
}

void SoundSession::List()
{
    if (!audio_) return;
    QList<DeviceEntry> listed = ListDeviceEntries(*audio_);
    // A device awaited by its name, listed now, takes its number.
    if (awaiting_)
        if (const DeviceEntry* e = FindEntry(listed, chosen_)) {
            awaiting_ = false;
            audio_->SetAudioDeviceID(e->number);
        }
    const int chosen = audio_->AudioDeviceID();
    const bool chosenListed = std::any_of(listed.begin(), listed.end(),
                                          [&](const DeviceEntry& e) { return e.number == chosen && !e.name.isEmpty(); });
    if (!awaiting_ && !chosenListed && chosen >= DeviceEntry::kNumbered && !chosenCaption_.isEmpty()) {
        // The chosen source went away: its entry stays, saying so, while its
        // recording waits for it; back under its old number, it is itself again.
        auto at = std::find_if(listed.begin(), listed.end(), [&](const DeviceEntry& e) { return e.number > chosen; });
        listed.insert(at, {chosen, chosen_, chosenCaption_, DeviceEntry::State::Gone});
    }
    if (awaiting_) listed.append({DeviceEntry::kAwaited, chosen_, {}, DeviceEntry::State::Awaited});
    entries_ = std::move(listed);
    // While the server does not answer, the note says why its sources are missing.
    const bool showsOld = note_ == devicesNote_;
    devicesNote_ = QString::fromStdString(audio_->DevicesNote());
    Q_EMIT entriesChanged();
    if (awaiting_)
        SetNote(AwaitedNote());
    else if (showsOld)
        SetNote({});
    // Back (under its old number, or listed at last), the chosen device is
    // recorded at once rather than at the next try.
    if (!awaiting_ && chosenListed && lost_) Retry();
}

void SoundSession::Await(const QString& name)
{
    if (!audio_ || name.isEmpty()) return;
    Q_EMIT aboutToSwitch();
    audio_->Recorder->StopRecording();
    chosen_ = name;
    chosenCaption_.clear();
    awaiting_ = true;
    retryTimer_->stop();
    retryTimer_->setInterval(kFirstRetryMs);
    lost_ = true;
    List();   // its entry, and its number if it is listed after all
    if (lost_) retryTimer_->start();
    Q_EMIT switched();
}

QString SoundSession::AwaitedNote() const
{
    if (!devicesNote_.isEmpty()) return QString("Waiting for %1: %2").arg(chosen_, devicesNote_);
    return QString("Waiting for %1, which is not listed now").arg(chosen_);
}

void SoundSession::Choose(int number)
{
    if (!audio_ || number == DeviceEntry::kAwaited) return;   // chosen again: it still waits
    // A file playing ends: the picture is the device's again.
    Q_EMIT aboutToSwitch();
    audio_->Recorder->StopRecording();
    const bool wasAwaiting = awaiting_;
    awaiting_ = false;
    audio_->SetAudioDeviceID(number);
    // What the settings remember; a source that is gone keeps its name.
    for (const DeviceEntry& e : entries_)
        if (e.number == number && e.state == DeviceEntry::State::Listed) {
            if (!e.name.isEmpty()) chosen_ = e.name;
            chosenCaption_ = number >= DeviceEntry::kNumbered ? e.Caption() : QString();
        }
    if (wasAwaiting) entries_.removeIf([](const DeviceEntry& e) { return e.state == DeviceEntry::State::Awaited; });
    retryTimer_->stop();
    retryTimer_->setInterval(kFirstRetryMs);
    lost_ = false;
    if (audio_->Recorder->StartRecording())
        SetNote({});
    else   // as if lost at once: it may open later (its server not up yet)
        Waits(QString("Cannot record: %1").arg(QString::fromStdString(audio_->LastError)));
    Q_EMIT entriesChanged();
    Q_EMIT switched();
}

void SoundSession::Retry()
{
    if (!audio_) return;
    if (awaiting_) {
        // Some devices come without a notice (a sound card plugged in).
        if (Find(chosen_) >= 0) List();
        return;
    }
    if (!audio_->Recorder->StartRecording()) {
        // Opening may take a while each time (ALSA's pulse plugin waits for its server).
        retryTimer_->setInterval(std::min(retryTimer_->interval() * 2, kSlowestRetryMs));
        return;
    }
    retryTimer_->stop();
    retryTimer_->setInterval(kFirstRetryMs);
    lost_ = false;
    SetNote({});
}

void SoundSession::Waits(const QString& why)
{
    lost_ = true;
    SetNote(why + " (trying again)");
    retryTimer_->start();
}

void SoundSession::SetNote(const QString& text)
{
    // With nothing else to say, the note of a server that does not answer stays.
    const QString shown = text.isEmpty() ? devicesNote_ : text;
    if (shown == note_) return;
    note_ = shown;
    Q_EMIT noteChanged(note_);
}

void SoundSession::HoldCapture(bool held)
{
    if (audio_) audio_->Recorder->Paused = held;
}

void SoundSession::Tick()
{
    if (!audio_) return;
    TRecorder& r = *audio_->Recorder;
    const uint32_t overruns = r.Overruns();
    if (overruns != notedOverruns_) {
        notedOverruns_ = overruns;
        overrunNoteSeconds_ = kOverrunNoteSeconds;
        if (!lost_) SetNote(QString(overruns == 1 ? "%1 overrun: sound was lost" : "%1 overruns: sound was lost").arg(overruns));
    } else if (overrunNoteSeconds_ > 0 && --overrunNoteSeconds_ == 0 && !lost_) {
        SetNote({});
    }
    // An open device that gives nothing says so, and recording goes on.
    const uint64_t blocks = r.BlocksDelivered();
    if (r.DeviceOpen && !lost_ && blocks == lastBlocks_) {
        if (++quietSeconds_ >= kQuietSeconds && overrunNoteSeconds_ == 0) {
            quietNoted_ = true;
            SetNote(QString("No sound has come from the device for %1 s").arg(quietSeconds_));
        }
    } else {
        quietSeconds_ = 0;
        if (quietNoted_ && !lost_) SetNote({});
        quietNoted_ = false;
    }
    lastBlocks_ = blocks;
    Q_EMIT secondPassed(blocks, overruns);
}

} // namespace korvane
