#pragma once
// TAudio: the one object through which the program reaches the wave service.
// It holds the recording side (Recorder), the playing side (Player) and the
// mixer state, turns the service's notifications into events and keeps the
// text of its last failure in LastError; it never throws and never shows an
// error. A QObject owned by its owner. Main thread, except where noted.
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/audio_settings.h"
#include "audio/mixer_settings.h"
#include "audio/player.h"
#include "audio/recorder.h"
#include "platform/message_window.h"
#include "platform/wave_service.h"

namespace korvane {

// Runs on the wave service's thread: copy what is needed and return; call
// neither the wave service nor the user interface.
using TNotifyAudioRecordEvent =
    std::function<void(TAudio* Sender, const uint8_t* LP, const uint8_t* RP, uint16_t BufferSize)>;
using TNotifyBufferPlayedEvent = std::function<void(TAudio* Sender)>;
// TNotifyPlayedEvent (player.h) and TNotifyMixerChange (mixer_settings.h) run
// on the main thread too.

inline constexpr uint32_t WM_QUERYENDSESSION = 17;

class TAudio : public QObject {
public:
    explicit TAudio(QObject* owner, std::unique_ptr<WaveService> service = MakeWaveService());
    ~TAudio() override;

    std::string Version() const { return version_; }
    void SetVersion(const std::string&) { version_ = "4.0 (32bit)"; }
    int32_t AudioDeviceID() const { return audioDeviceID_; }
    // Values above 9 select the default device (-1), unless the service
    // lists a device with that number (a sound server's source). Rebuilds
    // both rings; refused, with LastError, while a device is open.
    void SetAudioDeviceID(int32_t id);
    // How many capture device numbers there are now (some may be gaps, with
    // an empty description); lists the devices again.
    int32_t DeviceCount() { return static_cast<int32_t>(service_->waveInGetNumDevs()); }
    // What capture device n opens, for people; empty when there is none.
    std::string DeviceDescription(int32_t id) { return service_->waveInDeviceDescription(id); }
    // Its name and description apart; false when there is none.
    bool DeviceIdentity(int32_t id, std::string& name, std::string& description)
    {
        return service_->waveInDeviceIdentity(id, name, description);
    }
    // Why the devices as last listed may lack some, for people; or empty.
    std::string DevicesNote() { return service_->waveInDevicesNote(); }
    int32_t MixerDeviceID() const { return mixerDeviceID_; }
    // Closes the open mixer and opens this one; MixerAvailable tells whether
    // its lines could all be read.
    void SetMixerDeviceID(int32_t id);

    bool SeparateCtrls = false;
    TPlayer* Player = nullptr;
    TRecorder* Recorder = nullptr;
    MessageWindow* MessageWindow_ = nullptr;
    uint32_t FormatRecordSize = 0;
    TMixerSettings* MixerSettings = nullptr;
    bool MixerAvailable = false;
    std::string LastError;

    // OnRecord may be set while recording runs; the old handler is no longer
    // called once this returns.
    void SetOnRecord(TNotifyAudioRecordEvent handler);
    TNotifyBufferPlayedEvent OnBufferPlayed;
    // Main thread: recording stopped by itself (the device was lost, or a
    // buffer could not go back to it); LastError says why.
    std::function<void(TAudio* Sender)> OnRecordStopped;
    // Main thread: writing the capture stream failed; the file was finished
    // with what was written and capture stopped, recording goes on;
    // LastError says why.
    std::function<void(TAudio* Sender)> OnCaptureStopped;
    // Main thread: the capture file grew to its largest size and capture
    // went on, with no block lost, in the stream for part `part` (2, 3, ...).
    std::function<void(TAudio* Sender, int part)> OnCaptureContinued;
    // Main thread: recording had stopped by itself while capturing and runs
    // again; the capture goes on in the same file after a gap of `gapMs`.
    std::function<void(TAudio* Sender, int64_t gapMs)> OnCaptureGap;
    TNotifyPlayedEvent OnPlayed;
    TNotifyMixerChange OnMixerChange;
    // Main thread: the capture devices changed (a sound server's source came
    // or went); DeviceCount and DeviceDescription give the new list.
    std::function<void(TAudio* Sender)> OnDevicesChanged;

    // LastError := prefix, a blank and the service's text for `code` (the
    // output side's lookup when `output`), or the prefix alone without a text.
    void SetServiceError(bool output, MMRESULT code, const char* prefix);

    // Service thread: the current handler, or null.
    const TNotifyAudioRecordEvent* OnRecordHandler() const { return onRecord_.load(); }
    WaveService& Service() { return *service_; }

private:
    void WindowProc(uint32_t msg, uintptr_t wParam, intptr_t lParam);

    std::unique_ptr<WaveService> service_;
    std::string version_;
    int32_t audioDeviceID_ = 0;
    int32_t mixerDeviceID_ = 0;
    std::atomic<const TNotifyAudioRecordEvent*> onRecord_{nullptr};
};

} // namespace korvane
