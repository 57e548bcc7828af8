#pragma once
// The window's sound: TAudio, the input list as data, choosing, switching
// and retrying a device, the device's note and what each second brings.
// The only place that sets TAudio's callbacks; it hands them on as signals.
// Blocks go straight into the sample window on the capture thread; the rest
// runs on the main thread. Needs no window.
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "shell/device_entries.h"

class QTimer;

namespace korvane {

class TAudio;
class WaveService;
struct SampleWindow;

class SoundSession : public QObject {
    Q_OBJECT
public:
    // Blocks recorded go into `samples`.
    SoundSession(QObject* owner, SampleWindow& samples);
    ~SoundSession() override;

    // Makes TAudio over `service`, sets the recorder up as the analysis
    // needs it (stereo, split, `windowLength` frames at the program's rate)
    // and lists the devices. Recording starts with the first Choose.
    void Start(std::unique_ptr<WaveService> service, uint32_t windowLength);
    TAudio* Audio() const { return audio_.get(); }
    // Stops the devices; the sample window may go after this.
    void Close();

    const QList<DeviceEntry>& Entries() const { return entries_; }
    // The entry of the device chosen now.
    int CurrentEntry() const;
    // Records from device `number` (an entry's); a file playing ends first.
    void Choose(int number);
    // Chooses the entry a name or number stands for; false when there is none.
    bool Select(const QString& nameOrNumber);
    // Chooses a device not listed now by its name: recorded once it is.
    void Await(const QString& name);
    // The device the user chose, by the name the settings remember; empty
    // before the sound has started.
    QString Chosen() const { return chosen_; }
    // The listed device a name or number stands for, or -1.
    int Find(const QString& nameOrNumber) const;
    // The device's note: overruns, silence, a lost or awaited device, a
    // server that does not answer; empty when all is well.
    QString Note() const { return note_; }
    bool Lost() const { return lost_; }
    // A file's picture replaces the device's while held; recording goes on.
    void HoldCapture(bool held);

    // The capture thread: a block into the sample window, stamped as captured.
    void Record(const uint8_t* LP, const uint8_t* RP, uint16_t n);
    // Tries the chosen device again (its timer's work, while it waits).
    void Retry();
    // Once a second (the window's clock): the overrun and silence notes,
    // and secondPassed.
    void Tick();

Q_SIGNALS:
    void entriesChanged();
    void noteChanged(const QString& note);
    // A device is about to be switched: what plays into the picture ends.
    void aboutToSwitch();
    // Recording was stopped and started again: a capture file was finished.
    void switched();
    // Once a second, with the totals of blocks and overruns now.
    void secondPassed(quint64 blocks, quint32 overruns);
    void bufferPlayed();
    void captureStopped();
    void captureContinued(int part);
    void captureGap(qint64 ms);

private:
    void List();
    void Waits(const QString& why);
    void SetNote(const QString& text);
    QString AwaitedNote() const;

    SampleWindow& samples_;
    std::unique_ptr<TAudio> audio_;
    QList<DeviceEntry> entries_;
    QTimer* retryTimer_ = nullptr;
    QString chosen_;          // by name
    QString chosenCaption_;   // a source's, kept while it is gone
    bool awaiting_ = false;   // chosen_ has no number yet
    bool lost_ = false;       // the chosen device is not recording: tried again
    QString note_;
    QString devicesNote_;     // why the list lacks a server's sources
    uint32_t notedOverruns_ = 0;
    int overrunNoteSeconds_ = 0;   // how long the overrun note still shows
    uint64_t lastBlocks_ = 0;
    int quietSeconds_ = 0;    // seconds without a block from an open device
    bool quietNoted_ = false;
};

} // namespace korvane
