#pragma once
// What of the frames written to an output has been played. A device's delay
// alone is not enough: some sound servers keep a stream running with a
// constant delay once nothing more comes (PipeWire's ALSA plug-in does), so
// that its last frames would never count as played. Once the device has
// taken everything written into its own side, the delay it had then runs
// down with the clock whatever it says afterwards.
#include <algorithm>
#include <cstdint>

namespace korvane {

class PlayedFrames {
public:
    explicit PlayedFrames(uint32_t rate) : rate_(rate) {}

    // After the device was prepared again: nothing written yet.
    void Restart() { drainedAt_ = -1; }

    // `written`: frames written since the last restart; `delay`: the device's
    // delay in frames; `waiting`: frames written that the device (or its
    // server) has not taken yet; `nowNs`: the monotonic clock.
    uint64_t Played(uint64_t written, int64_t delay, int64_t waiting, int64_t nowNs)
    {
        const uint64_t told = written - std::min<uint64_t>(written, static_cast<uint64_t>(std::max<int64_t>(delay, 0)));
        if (waiting > 0 || written != drainedWritten_) drainedAt_ = -1;
        if (waiting > 0) return told;
        if (drainedAt_ < 0) {
            drainedAt_ = nowNs;
            drainedDelay_ = std::max<int64_t>(delay, 0);
            drainedWritten_ = written;
        }
        const int64_t ran = std::max<int64_t>(0, nowNs - drainedAt_) * rate_ / 1000000000;
        const auto left = static_cast<uint64_t>(std::max<int64_t>(0, drainedDelay_ - ran));
        return std::max(told, written - std::min(written, left));
    }

private:
    uint32_t rate_;
    int64_t drainedAt_ = -1;   // when the device had taken everything, or -1
    int64_t drainedDelay_ = 0;
    uint64_t drainedWritten_ = 0;
};

} // namespace korvane
