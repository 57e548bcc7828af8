#pragma once
// One open ALSA capture PCM and the service thread that reads it into the
// queued headers, in order, reporting each full one through the callback.
// Internal to the platform layer; members are called on the owner's thread,
// and reach the service thread through the fields under io_.lock.
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/alsa_common.h"
#include "platform/wave_service.h"

namespace korvane::alsa {

class Input final : public WaveInDevice {
public:
    // Opens `pcmName` for `format`; reports MM_WIM_OPEN through `callback`.
    static MMRESULT Open(const std::string& pcmName, const WAVEFORMATEX& format, WaveInCallback callback,
                         uintptr_t instance, Input** out);
    ~Input() override;

    MMRESULT Add(WAVEHDR* h);
    MMRESULT Start();
    // Stops reading and returns every queued header through the callback.
    MMRESULT Reset();
    // Fails with WAVERR_STILLPLAYING while headers are queued; reports MM_WIM_CLOSE.
    MMRESULT Close();
    uint32_t FrameBytes() const { return frameBytes_; }

private:
    Input() = default;
    void Run();
    // Service thread: returns every header of the chain through the callback.
    void ReturnAll(WAVEHDR* chain);
    // Service thread: waits for the wake fd and, while reading, the PCM.
    void Wait(bool withPcm) { WaitFor(io_.wakeFd, withPcm ? io_.pcm : nullptr, withPcm ? 200 : -1); }
    // Service thread: reads what is there into the front header; hands it
    // back when full.
    void Fill(WAVEHDR* h);
    // Service thread: when the last frame read was captured (monotonic ns).
    uintptr_t CapturedAt() const;
    // Service thread: a notification without a header.
    void Report(uint32_t msg, uintptr_t param);
    // Service thread: reports a backlog that has filled the whole buffer.
    void WatchBacklog();

    WaveInCallback callback_ = nullptr;
    uintptr_t instance_ = 0;
    uint32_t frameBytes_ = 0;
    uint32_t rate_ = 1;
    snd_pcm_sframes_t bufferFrames_ = 0;
    bool backlogFull_ = false;   // service thread only
    PcmThread io_;

    // Guarded by io_.lock:
    HeaderList queue_;
    bool started_ = false;
    bool lost_ = false;
};

} // namespace korvane::alsa
