#pragma once
// State common to the recording and the playing side of TAudio: the wave
// format and the ring of four buffers. Main thread only, except where noted.
#include <atomic>
#include <cstdint>

#include "platform/wave_service.h"

namespace korvane {

class TAudio;

enum TChannels : uint8_t { Mono, Stereo };
enum TBPS : uint8_t { _8, _16 };

inline constexpr int kRingSize = 4;

class TAudioSettings {
public:
    explicit TAudioSettings(TAudio* owner) : OwnerAudio(owner) {}
    TAudioSettings(const TAudioSettings&) = delete;
    TAudioSettings& operator=(const TAudioSettings&) = delete;
    ~TAudioSettings() { FreeBuffers(); }

    TAudio* const OwnerAudio;
    WAVEHDR* Headers[kRingSize] = {};
    char* Buffers[kRingSize] = {};
    char* SplitBuffers[kRingSize] = {};
    int32_t AddIndex = 0;
    std::atomic<int32_t> DoneIndex{0};   // written by the delivery
    int32_t QueuedCount = 0;
    bool DeviceOpen = false;
    WAVEFORMATEX* WaveFormat = nullptr;
    uint16_t BufferBytes = 0;
    std::atomic<bool> Active{false};     // written by the service's notifications

    TChannels Channels() const { return channels_; }
    TBPS BitsPerSample() const { return bitsPerSample_; }
    uint16_t SampleRate() const { return sampleRate_; }
    uint16_t NoSamples() const { return noSamples_; }

    // Store the value on this side, or on both sides unless the owner's
    // SeparateCtrls is set, rebuilding each ring that changes. Refused, with
    // LastError, while an affected side's device is open or when a ring
    // buffer would reach 64 KiB.
    void SetChannels(TChannels v);
    void SetBitsPerSample(TBPS v);
    void SetSampleRate(uint16_t v);

    // Build the format record and the ring; false, with LastError, when
    // memory runs out (what was built stays for FreeBuffers).
    bool AllocateBuffers();
    // Release them; never while the device is open, since it holds them.
    void FreeBuffers();
    // Points each header at its buffer, full length, every other field cleared.
    void InitHeaders();

    // Fields stored directly, without a rebuild (construction).
    void StoreFormat(TChannels c, TBPS b, uint16_t rate, uint16_t noSamples)
    {
        channels_ = c;
        bitsPerSample_ = b;
        sampleRate_ = rate;
        noSamples_ = noSamples;
    }

protected:
    enum class Field { Channels, Bits, Rate, NoSamples };
    // Sets `field` on this side, or on Player and then Recorder, rebuilding
    // each ring that changes; all or nothing.
    void ChangeFormat(bool bothSides, Field field, uint16_t value);

private:
    TChannels channels_ = Mono;
    TBPS bitsPerSample_ = _8;
    uint16_t sampleRate_ = 0;
    uint16_t noSamples_ = 0;
};

// Frames per buffer times bytes per frame must stay below 65536.
bool RingFits(uint16_t noSamples, TChannels c, TBPS b);

} // namespace korvane
