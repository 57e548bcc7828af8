#pragma once
// What of the frames written to an output has been played. A device's delay
// alone is not enough: some sound servers keep a stream running with a
// constant delay once nothing more comes (PipeWire's ALSA plug-in does), or
// keep its last few frames unaccounted for (PipeWire's PulseAudio server),
// so that its last frames would never count as played. So: once the device
// has taken everything written into its own side, the delay it had then runs
// down with the clock whatever it says afterwards; and a device that tells
// of no progress at all for as long as what it still holds takes to play
// has played it.
#include <algorithm>
#include <cstdint>

namespace korvane {

class PlayedFrames {
public:
    explicit PlayedFrames(uint32_t rate) : rate_(rate) {}

    // After the device was prepared again: nothing written yet.
    void Restart()
    {
        drainedAt_ = -1;
        stillSince_ = -1;
    }

    // `written`: frames written since the last restart; `delay`: the device's
    // delay in frames; `waiting`: frames written that the device (or its
    // server) has not taken yet; `nowNs`: the monotonic clock.
    uint64_t Played(uint64_t written, int64_t delay, int64_t waiting, int64_t nowNs)
    {
        const uint64_t told = written - std::min<uint64_t>(written, static_cast<uint64_t>(std::max<int64_t>(delay, 0)));
        uint64_t played = told;
        // The delay from when the device had taken everything, run down.
        if (waiting > 0 || written != drainedWritten_) drainedAt_ = -1;
        if (waiting <= 0) {
            if (drainedAt_ < 0) {
                drainedAt_ = nowNs;
                drainedDelay_ = std::max<int64_t>(delay, 0);
                drainedWritten_ = written;
            }
            played = std::max(played, Less(written, drainedDelay_ - Frames(nowNs - drainedAt_)));
        }
        // No word of progress for as long as the rest takes to play.
        if (stillSince_ < 0 || told != stillTold_ || waiting != stillWaiting_ || written != stillWritten_) {
            stillSince_ = nowNs;
            stillTold_ = told;
            stillWaiting_ = waiting;
            stillWritten_ = written;
        } else if (Frames(nowNs - stillSince_) >= static_cast<int64_t>(written - told)) {
            played = written;
        }
        return played;
    }

private:
    int64_t Frames(int64_t ns) const { return std::max<int64_t>(0, ns) * rate_ / 1000000000; }
    static uint64_t Less(uint64_t written, int64_t left)
    {
        return written - std::min(written, static_cast<uint64_t>(std::max<int64_t>(0, left)));
    }

    uint32_t rate_;
    int64_t drainedAt_ = -1;   // when the device had taken everything, or -1
    int64_t drainedDelay_ = 0;
    uint64_t drainedWritten_ = 0;
    int64_t stillSince_ = -1;  // since when the device has told the same, or -1
    uint64_t stillTold_ = 0;
    int64_t stillWaiting_ = 0;
    uint64_t stillWritten_ = 0;
};

} // namespace korvane
