#include "platform/alsa_input.h"

#include <unistd.h>

#include <chrono>

namespace korvane::alsa {

MMRESULT Input::Open(const std::string& pcmName, const WAVEFORMATEX& format, WaveInCallback callback,
                     uintptr_t instance, Input** out)
{
    snd_pcm_t* pcm = nullptr;
    int wakeFd = -1;
    if (const MMRESULT r = OpenPcm(pcmName, SND_PCM_STREAM_CAPTURE, format, &pcm, &wakeFd)) return r;
    auto* d = new Input;
    d->io_.pcm = pcm;
    d->io_.wakeFd = wakeFd;
    d->callback_ = callback;
    d->instance_ = instance;
    d->frameBytes_ = format.nBlockAlign;
    d->rate_ = format.nSamplesPerSec;
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(pcm, &buffer, &period) == 0) d->bufferFrames_ = static_cast<snd_pcm_sframes_t>(buffer);
    d->io_.thread = std::thread([d] { d->Run(); });
    *out = d;
    callback(d, MM_WIM_OPEN, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

Input::~Input()
{
    io_.Stop();
}

MMRESULT Input::Add(WAVEHDR* h)
{
    {
        std::lock_guard guard(io_.lock);
        if (lost_) return MMSYSERR_NODRIVER;
        h->dwBytesRecorded = 0;
        h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        queue_.Push(h);
    }
    Wake(io_.wakeFd);
    return MMSYSERR_NOERROR;
}

MMRESULT Input::Start()
{
    {
        std::lock_guard guard(io_.lock);
        if (lost_) return MMSYSERR_NODRIVER;
        if (started_) return MMSYSERR_NOERROR;
        // The service thread leaves the PCM alone until `started_` is set.
        if (const int err = snd_pcm_start(io_.pcm); err < 0) return Error(err);
        started_ = true;
    }
    Wake(io_.wakeFd);
    return MMSYSERR_NOERROR;
}

MMRESULT Input::Reset()
{
    io_.RequestReset();
    return MMSYSERR_NOERROR;
}

MMRESULT Input::Close()
{
    {
        std::lock_guard guard(io_.lock);
        if (queue_.head) return WAVERR_STILLPLAYING;
    }
    io_.Stop();
    callback_(this, MM_WIM_CLOSE, instance_, 0, 0);
    return MMSYSERR_NOERROR;
}

void Input::Run()
{
    for (;;) {
        WAVEHDR* toReturn = nullptr;
        WAVEHDR* h = nullptr;
        bool acknowledgeReset = false;
        {
            std::lock_guard guard(io_.lock);
            if (io_.closing) return;
            if (io_.resetRequested) {
                if (started_) {
                    snd_pcm_drop(io_.pcm);
                    snd_pcm_prepare(io_.pcm);
                }
                started_ = false;
                toReturn = queue_.TakeAll();
                acknowledgeReset = true;
            } else if (started_ && !lost_) {
                h = queue_.head;
            }
        }
        if (acknowledgeReset) {
            ReturnAll(toReturn);
            std::lock_guard guard(io_.lock);
            io_.AcknowledgeReset();
            continue;
        }
        if (!h) {
            Wait(false);
            continue;
        }
        Fill(h);
    }
}

void Input::ReturnAll(WAVEHDR* chain)
{
    ReturnEach(chain, [this](WAVEHDR* h) { callback_(this, MM_WIM_DATA, instance_, reinterpret_cast<uintptr_t>(h), 0); });
}

void Input::Report(uint32_t msg, uintptr_t param)
{
    callback_(this, msg, instance_, param, 0);
}

void Input::WatchBacklog()
{
    // A sound server's PCM never overruns: the server keeps what we do not
    // read, and the sound we get grows stale instead. A full buffer is the
    // same fault, said once until the backlog has gone down again.
    const snd_pcm_sframes_t waiting = snd_pcm_avail_update(io_.pcm);
    if (waiting < 0 || bufferFrames_ <= 0) return;
    if (!backlogFull_ && waiting + 1 >= bufferFrames_) {
        backlogFull_ = true;
        Report(MM_WIM_OVERRUN, 0);
    } else if (backlogFull_ && waiting < bufferFrames_ / 2) {
        backlogFull_ = false;
    }
}

void Input::Fill(WAVEHDR* h)
{
    WatchBacklog();
    const uint32_t room = (h->dwBufferLength - h->dwBytesRecorded) / frameBytes_;
    const snd_pcm_sframes_t got = snd_pcm_readi(io_.pcm, h->lpData + h->dwBytesRecorded, room);
    if (got == -EAGAIN) {
        Wait(true);
        return;
    }
    if (got < 0) {
        // An overrun (nobody queued a header for a while) or a suspend is
        // recovered; anything else means the device is gone.
        const int recovered = snd_pcm_recover(io_.pcm, static_cast<int>(got), 1);
        if (recovered == 0) {
            if (snd_pcm_state(io_.pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(io_.pcm);
            if (got == -EPIPE) Report(MM_WIM_OVERRUN, 0);
            return;
        }
        WAVEHDR* all;
        {
            std::lock_guard guard(io_.lock);
            lost_ = true;
            all = queue_.TakeAll();
        }
        Report(MM_WIM_LOST, Error(recovered));
        ReturnAll(all);
        return;
    }
    h->dwBytesRecorded += static_cast<uint32_t>(got) * frameBytes_;
    if (h->dwBufferLength - h->dwBytesRecorded >= frameBytes_) return;
    {
        std::lock_guard guard(io_.lock);
        if (queue_.head != h) return;   // taken by a reset meanwhile
        queue_.PopFront();
    }
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    callback_(this, MM_WIM_DATA, instance_, reinterpret_cast<uintptr_t>(h), CapturedAt());
}

uintptr_t Input::CapturedAt() const
{
    // The last frame read was captured as long ago as the frames still
    // waiting behind it (in the buffer, or a sound server's backlog) last.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    snd_pcm_sframes_t waiting = 0;
    if (snd_pcm_delay(io_.pcm, &waiting) < 0 || waiting < 0) waiting = 0;
    return static_cast<uintptr_t>(now - waiting * int64_t{1000000000} / rate_);
}

} // namespace korvane::alsa
