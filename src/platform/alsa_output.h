#pragma once
// One open ALSA playback PCM and the service thread that plays the written
// buffers into it, in order, handing each back once the device has played
// its last frame. Internal to the platform layer.
//
// Threads: every member is called on the owner's thread, and Write also
// inside Played on the service thread (which hands buffers back holding no
// lock); the service thread touches a buffer only between Write and Played.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/alsa_common.h"
#include "platform/played_frames.h"

namespace korvane::alsa {

class Output final : public backend::PlaybackDevice {
public:
    static MMRESULT Open(const std::string& pcmName, const backend::Format& format, backend::PlaybackEvents& events,
                         std::unique_ptr<backend::PlaybackDevice>& out);
    ~Output() override;

    MMRESULT Write(backend::Buffer& b) override;
    // Drops what is queued and hands every buffer back.
    MMRESULT Reset() override;

private:
    Output(backend::PlaybackEvents& events, const backend::Format& f)
        : events_(events), frameBytes_(f.FrameBytes()), rate_(f.rate), played_(f.rate)
    {
    }
    void Run();
    // Service thread: writes what the device takes of the front buffer; false
    // when the device has no room now.
    bool WriteSome(backend::Buffer& b);
    // Service thread: hands back the buffers whose last frame has been
    // played; how long to wait for the next one, in ms, or -1.
    int ReturnPlayed();
    // Service thread: hands every buffer of the chain back.
    void ReturnAll(backend::Buffer* chain);
    // Service thread, holding io_.lock: every buffer, playing then pending.
    backend::Buffer* TakeEverything();

    backend::PlaybackEvents& events_;
    uint32_t frameBytes_ = 0;
    uint32_t rate_ = 0;
    snd_pcm_uframes_t ringFrames_ = 0;   // the PCM's buffer
    PcmThread io_;
    PlayedFrames played_;   // the service thread's

    // Guarded by io_.lock:
    // Buffers waiting to be written, then those written and still playing;
    // `mark` holds a written buffer's last frame.
    BufferList pending_;
    BufferList playing_;
    uint32_t frontOffset_ = 0;      // bytes of the front pending buffer written
    uint64_t framesWritten_ = 0;    // since the last prepare
    bool lost_ = false;
};

} // namespace korvane::alsa
