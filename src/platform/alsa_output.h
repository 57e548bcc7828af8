#pragma once
// One open ALSA playback PCM and the service thread that plays the written
// headers into it, in order, posting MM_WOM_DONE for each once the device has
// played its last frame. Internal to the platform layer.
//
// Threads: every member is called on the owner's thread; the service thread
// touches a header only between Write and the MM_WOM_DONE it posts for it.
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/alsa_common.h"
#include "platform/wave_service.h"

namespace korvane::alsa {

class Output final : public WaveOutDevice {
public:
    // Opens `pcmName` for `format`; posts MM_WOM_OPEN to `target` on success.
    static MMRESULT Open(const std::string& pcmName, const WAVEFORMATEX& format, MessageWindow* target,
                         Output** out);
    ~Output() override;

    MMRESULT Write(WAVEHDR* h);
    // Drops what is queued and posts MM_WOM_DONE for every header.
    MMRESULT Reset();
    // Fails with WAVERR_STILLPLAYING while headers are queued; posts MM_WOM_CLOSE.
    MMRESULT Close();
    uint32_t FrameBytes() const { return frameBytes_; }

private:
    Output() = default;
    void Run();
    // Service thread: writes what the device takes of the front header; false
    // when the device has no room now.
    bool WriteSome(WAVEHDR* h);
    // Service thread: posts the headers whose last frame has been played;
    // how long to wait for the next one, in ms, or -1.
    int ReturnPlayed();
    // Service thread: posts MM_WOM_DONE for every header of the chain.
    void ReturnAll(WAVEHDR* chain);
    // Service thread, holding io_.lock: every header, playing then pending.
    WAVEHDR* TakeEverything();

    MessageWindow* target_ = nullptr;
    uint32_t frameBytes_ = 0;
    uint32_t rate_ = 0;
    PcmThread io_;

    // Guarded by io_.lock:
    // Headers waiting to be written, then those written and still playing;
    // reserved holds a written header's last frame.
    HeaderList pending_;
    HeaderList playing_;
    uint32_t frontOffset_ = 0;      // bytes of the front pending header written
    uint64_t framesWritten_ = 0;    // since the last prepare
    bool lost_ = false;
};

} // namespace korvane::alsa
