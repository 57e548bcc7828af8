#include "audio/audio.h"

namespace korvane {

TAudio::TAudio(QObject* owner, std::unique_ptr<WaveService> service)
    : QObject(owner), service_(std::move(service))
{
    audioDeviceID_ = WAVE_MAPPER;
    SeparateCtrls = false;
    version_ = "4.0 (32bit)";

    Player = new TPlayer(this);
    Recorder = new TRecorder(this);

    Recorder->Active = false;
    Player->Active = false;
    Player->StoreFormat(Mono, _8, 11025, 8192);
    Player->RestoreSettings = false;
    Player->QueuedCount = 0;
    Recorder->StoreFormat(Mono, _8, 11025, 8192);

    MessageWindow_ = new MessageWindow([this](uint32_t msg, uintptr_t w, intptr_t l) { WindowProc(msg, w, l); });
    // The service goes before this window (see the destructor).
    service_->waveInNotifyDeviceChanges(MessageWindow_);
    // The player's and the recorder's own windows are made with them.

    FormatRecordSize = sizeof(WAVEFORMATEX);

    MixerSettings = new TMixerSettings(this);
    mixerDeviceID_ = 0;
    MixerAvailable = MixerSettings->OpenMixer(static_cast<uint32_t>(mixerDeviceID_));

    Recorder->Capturing = false;
    LastError.clear();

    if (service_->waveInGetNumDevs() >= 1 && Recorder->AllocateBuffers() && service_->waveOutGetNumDevs() >= 1)
        Player->AllocateBuffers();
}

TAudio::~TAudio()
{
    Player->StopPlaying();
    // The close that the stop asks for would come through windows that go
    // with this object: close the device now.
    Player->CloseForDestruction();
    Recorder->StopRecording();

    delete MixerSettings;
    MixerSettings = nullptr;

    // Whatever the devices answered above, the service goes first: it closes
    // what is still open, so no callback reaches the recorder or player freed below and
    // no buffer is still the device's when it is freed.
    service_.reset();
    Recorder->DeviceOpen = false;
    Recorder->FreeBuffers();
    delete Recorder;
    Recorder = nullptr;

    Player->DeviceOpen = false;
    Player->FreeBuffers();
    delete Player;
    Player = nullptr;

    delete MessageWindow_;
    MessageWindow_ = nullptr;
    delete onRecord_.exchange(nullptr);
}

void TAudio::SetAudioDeviceID(int32_t id)
{
    if (id == audioDeviceID_) return;
    if (Recorder->DeviceOpen || Player->DeviceOpen) {
        LastError = "Cannot change the device while it is open";
        return;
    }
    audioDeviceID_ = id > 9 && id >= DeviceCount() ? WAVE_MAPPER : id;
    Recorder->FreeBuffers();
    Recorder->AllocateBuffers();
    Player->FreeBuffers();
    Player->AllocateBuffers();
}

void TAudio::SetMixerDeviceID(int32_t id)
{
    if (id == mixerDeviceID_) return;
    mixerDeviceID_ = id;
    MixerAvailable = MixerSettings->OpenMixer(static_cast<uint32_t>(id));
}

void TAudio::SetServiceError(bool output, MMRESULT code, const char* prefix)
{
    char text[256] = {};
    const MMRESULT r = output ? service_->waveOutGetErrorTextA(code, text, 255) : service_->waveInGetErrorTextA(code, text, 255);
    if (r != MMSYSERR_NOERROR || text[0] == '\0')
        LastError = prefix;
    else
        LastError = std::string(prefix) + " " + text;
}

void TAudio::SetOnRecord(TNotifyAudioRecordEvent handler)
{
    const auto* fresh = handler ? new TNotifyAudioRecordEvent(std::move(handler)) : nullptr;
    const auto* old = onRecord_.exchange(fresh);
    Recorder->WaitForDeliveries();
    delete old;
}

void TAudio::WindowProc(uint32_t msg, uintptr_t, intptr_t)
{
    switch (msg) {
    case WM_QUERYENDSESSION:
        // The session ends: stop and close the devices, but stay alive, since
        // the owner still holds this object.
        Player->StopPlaying();
        Recorder->StopRecording();
        break;
    case MM_WOM_OPEN:
        Player->Active = true;
        break;
    case MM_WOM_CLOSE:
        Player->Active = false;
        break;
    case MM_WOM_DONE:
        Player->HandleOutputDone();
        break;
    case MM_WIM_OPEN:
        Recorder->Active = true;
        break;
    case MM_WIM_CLOSE:
        Recorder->Active = false;
        break;
    case MM_WIM_DATA:
        if (Recorder->Active) Recorder->HandleInputData(this);
        break;
    case MM_WIM_DEVICES:
        if (OnDevicesChanged) OnDevicesChanged(this);
        break;
    default:
        break;
    }
}

} // namespace korvane
