#pragma once
// One open ALSA playback PCM and the service thread that plays the written
// headers into it, in order, posting MM_WOM_DONE for each once the device has
// played its last frame. Internal to the platform layer.
//
// Threads: every member is called on the owner's thread; the service thread
// touches a header only between Write and the MM_WOM_DONE it posts for it.
#include <condition_variable>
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
    uint64_t Underruns();

private:
    Output() = default;
    void Run();
    // Service thread: writes what the device takes of the front header; false
    // when the device has no room now.
    bool WriteSome(WAVEHDR* h);
    // Service thread: posts the headers whose last frame has been played;
    // how long to wait for the next one, in ms, or -1.
    int ReturnPlayed();
    void ReturnAll(WAVEHDR* list);
    void Post(uint32_t msg, WAVEHDR* h);

    MessageWindow* target_ = nullptr;
    uint32_t frameBytes_ = 0;
    uint32_t rate_ = 0;
    PcmThread io_;

    // Guarded by io_.lock:
    std::condition_variable resetDone_;
    // Headers waiting to be written, then those written and still playing,
    // each linked through lpNext; reserved holds a written header's last frame.
    WAVEHDR* pending_ = nullptr;
    WAVEHDR* pendingTail_ = nullptr;
    WAVEHDR* playing_ = nullptr;
    WAVEHDR* playingTail_ = nullptr;
    uint32_t frontOffset_ = 0;      // bytes of the front pending header written
    uint64_t framesWritten_ = 0;    // since the last prepare
    uint64_t underruns_ = 0;
    bool resetRequested_ = false;
    bool resetAcknowledged_ = false;
    bool lost_ = false;
};

} // namespace korvane::alsa
