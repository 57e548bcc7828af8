#pragma once
// A TAudio on the scripted wave service, set up as the program sets it up.
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio.h"
#include "support/scripted_wave.h"

namespace korvane::test {

// Stereo, split, 8 bits, 44100 Hz, NoSamples frames, trigger fired: as the program sets it up.
inline void ConfigureAsTheProgram(TRecorder& r, uint16_t noSamples = 384)
{
    r.SetChannels(Stereo);
    r.SetSplitChannels(true);
    r.SetNoSamples(noSamples);
    r.SetSampleRate(44100);
    r.Triggered = true;
}

struct AudioRig {
    ScriptedWaveService* wave = nullptr;   // owned by audio
    std::unique_ptr<TAudio> audio;
    TRecorder* rec = nullptr;

    explicit AudioRig(uint32_t devices = 1, uint32_t outDevices = 1, std::vector<ScriptedWaveService::Mixer> mixers = {})
    {
        auto service = std::make_unique<ScriptedWaveService>();
        service->numDevs = devices;
        service->numOutDevs = outDevices;
        service->mixers = std::move(mixers);
        wave = service.get();
        audio = std::make_unique<TAudio>(nullptr, std::move(service));
        rec = audio->Recorder;
    }

    void ConfigureAsTheProgram(uint16_t noSamples = 384) { test::ConfigureAsTheProgram(*rec, noSamples); }

    // Set up as the program sets it up, and recording: for a test that starts
    // from there. A start that fails says why.
    ::testing::AssertionResult StartAsTheProgram()
    {
        ConfigureAsTheProgram();
        if (rec->StartRecording()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "could not start recording: " << audio->LastError;
    }

    // Index in the ring of a header the service saw.
    int IndexOf(const WAVEHDR* h) const
    {
        for (int i = 0; i < kRingSize; ++i)
            if (rec->Headers[i] == h) return i;
        return -1;
    }
};

// What an OnRecord handler received, one entry per call.
struct Received {
    std::vector<uint8_t> left, right;
    bool rightIsNull = false;
    uint16_t size = 0;
};

struct RecordLog {
    std::mutex lock;
    std::vector<Received> calls;

    TNotifyAudioRecordEvent Handler()
    {
        return [this](TAudio*, const uint8_t* LP, const uint8_t* RP, uint16_t n) {
            Received r;
            r.size = n;
            r.left.assign(LP, LP + n);
            r.rightIsNull = RP == nullptr;
            if (RP) r.right.assign(RP, RP + n);
            std::lock_guard guard(lock);
            calls.push_back(std::move(r));
        };
    }
    size_t Count()
    {
        std::lock_guard guard(lock);
        return calls.size();
    }
};

} // namespace korvane::test
