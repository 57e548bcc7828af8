#pragma once
// One open ALSA capture PCM and the service thread that reads it into the
// queued buffers, in order, handing each full one back. Internal to the
// platform layer; members are called on the owner's thread (Queue also on
// the service thread, from inside Filled), and reach the service thread
// through the fields under io_.lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/alsa_common.h"

namespace korvane::alsa {

class Input final : public backend::CaptureDevice {
public:
    static MMRESULT Open(const std::string& pcmName, const backend::Format& format, backend::CaptureEvents& events,
                         std::unique_ptr<backend::CaptureDevice>& out);
    ~Input() override;

    MMRESULT Queue(backend::Buffer& b) override;
    MMRESULT Start() override;
    MMRESULT Reset() override;

private:
    Input(backend::CaptureEvents& events, const backend::Format& f)
        : events_(events), frameBytes_(f.FrameBytes()), rate_(f.rate)
    {
    }
    void Run();
    // Service thread: hands every buffer of the chain back.
    void ReturnAll(backend::Buffer* chain);
    // Service thread: waits for the wake fd and, while reading, the PCM.
    void Wait(bool withPcm) { WaitFor(io_.wakeFd, withPcm ? io_.pcm : nullptr, withPcm ? 200 : -1); }
    // Service thread: reads what is there into the front buffer; hands it
    // back when full.
    void Fill(backend::Buffer& b);
    // Service thread: when the last frame read was captured (monotonic ns).
    int64_t CapturedAt() const;
    // Service thread: reports a backlog that has filled the whole buffer.
    void WatchBacklog();
    // Service thread: after `frames` more were read, gives up the real-time
    // priority if the device is not paced by a clock.
    void WatchPace(snd_pcm_sframes_t frames);

    backend::CaptureEvents& events_;
    uint32_t frameBytes_ = 0;
    uint32_t rate_ = 1;
    snd_pcm_sframes_t bufferFrames_ = 0;
    bool backlogFull_ = false;   // service thread only
    // Service thread only: the sound read since paceSince_ (monotonic ns).
    int64_t paceSince_ = 0;
    int64_t paceFrames_ = 0;
    bool unpaced_ = false;
    PcmThread io_;

    // Guarded by io_.lock:
    BufferList queue_;
    bool started_ = false;
    bool lost_ = false;
};

} // namespace korvane::alsa
