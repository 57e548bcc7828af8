#pragma once
// What the ALSA backend's input, output and mixer share. Internal to the
// platform layer.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_backend.h"
#include "platform/wave_service.h"

namespace korvane::alsa {

// A wave-service code for a negative ALSA result; the text comes from snd_strerror.
MMRESULT Error(int err);
bool IsBackendCode(MMRESULT code);
MMRESULT ErrorText(MMRESULT code, char* text, uint32_t cch);

struct PcmDevice {
    std::string name, description;
};
// 0 is "default", then the PCMs ALSA's hints list for that direction. Raw
// "hw:" devices are left out: their "plughw:" twins convert formats, so any
// of our formats opens on any card.
std::vector<PcmDevice> ListPcmDevices(snd_pcm_stream_t direction);
// 0 is "default", then each sound card's capture devices, by the card's
// name, as "plughw:" devices (any of our formats opens on any card); never
// the plugin PCMs of ALSA's configuration.
std::vector<PcmDevice> ListCaptureCards();

// How long the owner's thread waits for ALSA to open a device: a plugin that
// talks to a sound server (ALSA's pulse plugin, the usual default on a
// desktop) waits for the server, half a minute when it is frozen.
inline constexpr int kOpenWithinMs = 800;

// Runs `open` (which stores a handle and returns 0, or a negative error) on
// a thread of its own and waits for it at most kOpenWithinMs: then -ETIMEDOUT,
// and the handle it opens later is closed with `close` on that thread.
template <class Handle, class Open, class Close>
int OpenWithin(Handle** out, Open open, Close close)
{
    struct State {
        std::mutex lock;
        std::condition_variable doneChanged;
        bool done = false, abandoned = false;
        Handle* handle = nullptr;
        int err = 0;
    };
    auto s = std::make_shared<State>();
    std::thread([s, open, close] {
        Handle* h = nullptr;
        const int err = open(&h);
        std::lock_guard guard(s->lock);
        if (s->abandoned) {
            if (err >= 0 && h) close(h);
            return;
        }
        s->handle = h;
        s->err = err;
        s->done = true;
        s->doneChanged.notify_all();
    }).detach();
    std::unique_lock guard(s->lock);
    if (!s->doneChanged.wait_for(guard, std::chrono::milliseconds(kOpenWithinMs), [&] { return s->done; })) {
        s->abandoned = true;
        return -ETIMEDOUT;
    }
    *out = s->handle;
    return s->err;
}

// Opens PCM `name` non-blocking for `direction` and configures it for `f`
// (playback starts with the first frame written, capture when asked), with a
// wake fd for its service thread; on failure nothing stays open.
MMRESULT OpenPcm(const std::string& name, snd_pcm_stream_t direction, const backend::Format& f, snd_pcm_t** pcm,
                 int* wakeFd);

// Buffers linked through `next`, oldest first.
struct BufferList {
    backend::Buffer* head = nullptr;
    backend::Buffer* tail = nullptr;

    void Push(backend::Buffer* b);
    // The oldest buffer, unlinked; nullptr when empty.
    backend::Buffer* PopFront();
    // Moves every buffer of `later` behind ours.
    void Append(BufferList& later);
    // The whole chain, leaving the list empty.
    backend::Buffer* TakeAll();
};

// Unlinks every buffer of `chain` and hands it to `report`, oldest first.
template <class Report>
void ReturnEach(backend::Buffer* chain, Report report)
{
    while (chain) {
        backend::Buffer* b = chain;
        chain = b->next;
        b->next = nullptr;
        report(*b);
    }
}

// Asks for a modest real-time priority for `t`; quietly keeps the ordinary
// one where that is not allowed (most desktops without rtkit).
void RaisePriority(std::thread& t);
// The calling thread back to the ordinary priority.
void LowerPriority();

// The PCM of an open input or output device and the service thread that
// serves it.
struct PcmThread {
    snd_pcm_t* pcm = nullptr;
    int wakeFd = -1;
    std::thread thread;
    std::mutex lock;               // guards the fields below and the device's header lists
    bool closing = false;          // the service thread returns when it sees this
    bool resetRequested = false;   // the service thread resets when it sees this

    // Owner's thread: asks the service thread for a reset and waits until it
    // calls AcknowledgeReset.
    void RequestReset();
    // Service thread, holding `lock`, once no header of the device is left to it.
    void AcknowledgeReset();
    // Owner's thread: opens PCM `name` for `direction` as OpenPcm does.
    MMRESULT Open(const std::string& name, snd_pcm_stream_t direction, const backend::Format& f)
    {
        return OpenPcm(name, direction, f, &pcm, &wakeFd);
    }
    // Owner's thread: starts the service thread on `run`, at a real-time
    // priority where the system allows it, so that a busy machine delays
    // drawing rather than sound.
    template <class Run>
    void Begin(Run run)
    {
        thread = std::thread(run);
        RaisePriority(thread);
    }
    // Owner's thread: stops the service thread, then closes the PCM and the
    // wake fd. Safe to call again.
    void Stop();

private:
    std::condition_variable resetDone_;
    bool resetAcknowledged_ = false;
};

// A non-blocking eventfd that wakes a service thread's poll.
int MakeWakeFd();
void Wake(int fd);
// Waits for the wake fd and, when given, the PCM's descriptors, at most
// timeoutMs (-1: no limit); drains the wake fd.
void WaitFor(int wakeFd, snd_pcm_t* pcm, int timeoutMs);

} // namespace korvane::alsa
