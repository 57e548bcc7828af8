#pragma once
// One open ALSA capture PCM and the service thread that reads it into the
// queued headers, in order, reporting each full one through the callback.
// Internal to the platform layer: the service's input operations run on the
// owner's thread and reach the service thread through the fields under lock.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/alsa_common.h"
#include "platform/wave_service.h"

namespace korvane::alsa {

struct Input final : WaveInDevice {
    snd_pcm_t* pcm = nullptr;
    WaveInCallback callback = nullptr;
    uintptr_t instance = 0;
    uint32_t frameBytes = 0;
    int wakeFd = -1;
    std::thread thread;

    std::mutex lock;   // guards the fields below
    std::condition_variable resetDoneSignal;
    WAVEHDR* head = nullptr;   // queued headers, linked through lpNext
    WAVEHDR* tail = nullptr;
    bool started = false;
    bool resetRequested = false;
    bool resetDone = false;
    bool closing = false;
    bool lost = false;
    uint64_t overruns = 0;

    void Wake() const { alsa::Wake(wakeFd); }

    // Service thread: reads into the queued headers until closed.
    void Run();

private:
    // Service thread: returns every header of the list through the callback.
    void ReturnAll(WAVEHDR* h);
    // Service thread: waits for the wake fd and, while reading, the PCM.
    void Wait(bool withPcm) { WaitFor(wakeFd, withPcm ? pcm : nullptr, withPcm ? 200 : -1); }
    // Service thread: reads what is there into the front header; hands it
    // back when full.
    void Fill(WAVEHDR* h);
};

} // namespace korvane::alsa
