/*
 * Changes the wave format of one or both sides of TAudio and builds and releases each side's ring
 * of four buffers. Each setter passes its field to ChangeFormat, which first checks every affected
 * side (device closed, ring small enough) and only then stores the value and rebuilds that side's
 * ring through FreeBuffers and AllocateBuffers. InitHeaders resets the headers that
 * AllocateBuffers made.
 */
#include "audio/audio_settings.h"

#include <new>
#include <vector>

#include "audio/audio.h"

namespace korvane {

bool RingFits(uint16_t noSamples, TChannels c, TBPS b)
{
    // Bytes per frame are 1, 2 or 4. Stereo 16-bit with 8192 samples gives 32768, which fits;
    // 16384 samples give 65536, which does not.
    const uint32_t blockAlign = (c == Stereo ? 2u : 1u) * (b == _16 ? 2u : 1u);
    // BufferBytes is a uint16_t, so this bound keeps the cast in AllocateBuffers from wrapping.
    return noSamples * blockAlign < 65536;
}

void TAudioSettings::SetChannels(TChannels v)
{
    ChangeFormat(OwnerAudio->SeparateCtrls, Field::Channels, v);
    // Re-applies the recorder's own split setting once the channel count may have changed.
    OwnerAudio->Recorder->SetSplitChannels(OwnerAudio->Recorder->SplitChannels());
}

void TAudioSettings::SetBitsPerSample(TBPS v)
{
    ChangeFormat(OwnerAudio->SeparateCtrls, Field::Bits, v);
}

void TAudioSettings::SetSampleRate(uint16_t v)
{
    ChangeFormat(OwnerAudio->SeparateCtrls, Field::Rate, v);
}

void TAudioSettings::ChangeFormat(bool separate, Field field, uint16_t value)
{
    std::vector<TAudioSettings*> sides;
    if (separate) {
        sides = {this};
    } else {
        // Both sides are used whatever side this is, Player before Recorder.
        sides = {OwnerAudio->Player, OwnerAudio->Recorder};
    }
    auto changed = [&](const TAudioSettings* side) {
        switch (field) {
        case Field::Channels: return side->channels_ != value;
        case Field::Bits: return side->bitsPerSample_ != value;
        case Field::Rate: return side->sampleRate_ != value;
        case Field::NoSamples: return side->noSamples_ != value;
        }
        // A side whose value already equals the new one is skipped in both loops, so setting the
        // same value rebuilds nothing.
        return false;
    };
    // Check every side first, so that a refusal changes nothing.
    for (const TAudioSettings* side : sides) {
        if (!changed(side)) continue;
        if (side->DeviceOpen) {
            OwnerAudio->LastError = "Cannot change the wave format while the device is open";
            return;
        }
        // Only the field being changed takes the new value; the side's other fields stay as they
        // are.
        const bool fits = RingFits(field == Field::NoSamples ? value : side->noSamples_,
                                   field == Field::Channels ? static_cast<TChannels>(value) : side->channels_,
                                   field == Field::Bits ? static_cast<TBPS>(value) : side->bitsPerSample_);
        if (!fits) {
            OwnerAudio->LastError = "Wave buffer too large: NoSamples times the frame size must stay below 65536";
            return;
        }
    }
    for (TAudioSettings* side : sides) {
        if (!changed(side)) continue;
        switch (field) {
        case Field::Channels: side->channels_ = static_cast<TChannels>(value); break;
        case Field::Bits: side->bitsPerSample_ = static_cast<TBPS>(value); break;
        case Field::Rate: side->sampleRate_ = value; break;
        case Field::NoSamples: side->noSamples_ = value; break;
        }
        // FreeBuffers returns early for an open device, but the first loop has already refused
        // that case.
        side->FreeBuffers();
        side->AllocateBuffers();
    }
}

bool TAudioSettings::AllocateBuffers()
{
    WaveFormat = nullptr;
    WaveFormat = new (std::nothrow) WAVEFORMATEX{};
    if (!WaveFormat) {
        OwnerAudio->LastError = "Not enough memory to allocate WaveFormat";
        return false;
    }
    // Stereo 16-bit at 11025 Hz gives nBlockAlign 4 and nAvgBytesPerSec 44100.
    WaveFormat->wBitsPerSample = bitsPerSample_ == _8 ? 8 : 16;
    WaveFormat->cbSize = 0;
    WaveFormat->wFormatTag = WAVE_FORMAT_PCM;
    WaveFormat->nChannels = channels_ == Mono ? 1 : 2;
    WaveFormat->nSamplesPerSec = sampleRate_;
    WaveFormat->nBlockAlign = static_cast<uint16_t>(WaveFormat->nChannels * (bitsPerSample_ == _8 ? 1 : 2));
    WaveFormat->nAvgBytesPerSec = WaveFormat->nSamplesPerSec * WaveFormat->nBlockAlign;
    BufferBytes = static_cast<uint16_t>(noSamples_ * WaveFormat->nBlockAlign);

    for (int i = 0; i < kRingSize; ++i) {
        Headers[i] = nullptr;
        Headers[i] = new (std::nothrow) WAVEHDR{};
        if (!Headers[i]) {
            OwnerAudio->LastError = "Not enough memory to allocate WaveHeader";
            return false;
        }
        // Setting both to null first means that after a failed allocation only null or allocated
        // pointers are left for FreeBuffers.
        Buffers[i] = SplitBuffers[i] = nullptr;
        Buffers[i] = new (std::nothrow) char[BufferBytes]();
        // Each split buffer is half the size of its ring buffer.
        SplitBuffers[i] = new (std::nothrow) char[BufferBytes / 2]();
        if (!Buffers[i] || !SplitBuffers[i]) {
            OwnerAudio->LastError = "Not enough memory to allocate Wave Buffer";
            return false;
        }
        Headers[i]->lpData = Buffers[i];
    }
    return true;
}

void TAudioSettings::FreeBuffers()
{
    // A null WaveFormat means nothing has been built or it was already released, so a second call
    // does nothing.
    if (!WaveFormat || DeviceOpen) return;
    delete WaveFormat;
    WaveFormat = nullptr;
    for (int i = 0; i < kRingSize; ++i) {
        delete[] Buffers[i];
        delete[] SplitBuffers[i];
        delete Headers[i];
        Buffers[i] = SplitBuffers[i] = nullptr;
        Headers[i] = nullptr;
    }
}

void TAudioSettings::InitHeaders()
{
    for (int i = 0; i < kRingSize; ++i) {
        // This assumes AllocateBuffers succeeded, because every header is dereferenced.
        WAVEHDR* h = Headers[i];
        h->lpData = Buffers[i];
        h->dwBufferLength = BufferBytes;
        h->dwBytesRecorded = 0;
        h->dwUser = 0;
        h->dwFlags = 0;
        h->dwLoops = 0;
        h->lpNext = nullptr;
        h->reserved = 0;
    }
}

} // namespace korvane
