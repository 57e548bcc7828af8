#include "platform/alsa_output.h"

#include <unistd.h>

#include <algorithm>

#include "platform/message_window.h"

namespace korvane::alsa {

MMRESULT Output::Open(const std::string& pcmName, const WAVEFORMATEX& format, MessageWindow* target, Output** out)
{
    snd_pcm_t* pcm = nullptr;
    int wakeFd = -1;
    if (const MMRESULT r = OpenPcm(pcmName, SND_PCM_STREAM_PLAYBACK, format, &pcm, &wakeFd)) return r;
    auto* d = new Output;
    d->io_.pcm = pcm;
    d->io_.wakeFd = wakeFd;
    d->target_ = target;
    d->frameBytes_ = format.nBlockAlign;
    d->rate_ = format.nSamplesPerSec;
    d->io_.thread = std::thread([d] { d->Run(); });
    target->post(MM_WOM_OPEN, reinterpret_cast<uintptr_t>(d), 0);
    *out = d;
    return MMSYSERR_NOERROR;
}

Output::~Output()
{
    io_.Stop();
}

MMRESULT Output::Write(WAVEHDR* h)
{
    {
        std::lock_guard guard(io_.lock);
        if (lost_) return MMSYSERR_NODRIVER;
        h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        h->lpNext = nullptr;
        (pendingTail_ ? pendingTail_->lpNext : pending_) = h;
        pendingTail_ = h;
    }
    Wake(io_.wakeFd);
    return MMSYSERR_NOERROR;
}

MMRESULT Output::Reset()
{
    std::unique_lock guard(io_.lock);
    resetRequested_ = true;
    resetAcknowledged_ = false;
    Wake(io_.wakeFd);
    resetDone_.wait(guard, [this] { return resetAcknowledged_; });
    return MMSYSERR_NOERROR;
}

MMRESULT Output::Close()
{
    {
        std::lock_guard guard(io_.lock);
        if (pending_ || playing_) return WAVERR_STILLPLAYING;
    }
    io_.Stop();
    target_->post(MM_WOM_CLOSE, reinterpret_cast<uintptr_t>(this), 0);
    return MMSYSERR_NOERROR;
}

uint64_t Output::Underruns()
{
    std::lock_guard guard(io_.lock);
    return underruns_;
}

void Output::Post(uint32_t msg, WAVEHDR* h)
{
    target_->post(msg, reinterpret_cast<uintptr_t>(this), reinterpret_cast<intptr_t>(h));
}

void Output::ReturnAll(WAVEHDR* list)
{
    while (list) {
        WAVEHDR* next = list->lpNext;
        list->lpNext = nullptr;
        list->dwFlags = (list->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        Post(MM_WOM_DONE, list);
        list = next;
    }
}

void Output::Run()
{
    for (;;) {
        WAVEHDR* front = nullptr;
        {
            std::unique_lock guard(io_.lock);
            if (io_.closing) return;
            if (resetRequested_) {
                snd_pcm_drop(io_.pcm);
                snd_pcm_prepare(io_.pcm);
                framesWritten_ = 0;
                frontOffset_ = 0;
                // Playing headers first: they were written first.
                WAVEHDR* all = playing_;
                if (playingTail_) playingTail_->lpNext = pending_; else all = pending_;
                playing_ = playingTail_ = pending_ = pendingTail_ = nullptr;
                resetRequested_ = false;
                ReturnAll(all);
                resetAcknowledged_ = true;
                resetDone_.notify_all();
                continue;
            }
            if (!lost_) front = pending_;
        }
        bool wait = true;
        if (front) wait = !WriteSome(front);
        const int nextReturnMs = ReturnPlayed();
        if (!wait) continue;
        WaitFor(io_.wakeFd, front ? io_.pcm : nullptr, front && nextReturnMs < 0 ? 200 : nextReturnMs);
    }
}

bool Output::WriteSome(WAVEHDR* h)
{
    const uint32_t frames = (h->dwBufferLength - frontOffset_) / frameBytes_;
    const snd_pcm_sframes_t put = frames ? snd_pcm_writei(io_.pcm, h->lpData + frontOffset_, frames) : 0;
    if (put == -EAGAIN) return false;
    if (put < 0) {
        // An underrun (the next header came late) or a suspend is recovered;
        // whatever was in the device has been played or is gone.
        const bool recovered = snd_pcm_recover(io_.pcm, static_cast<int>(put), 1) == 0;
        std::lock_guard guard(io_.lock);
        if (recovered) {
            ++underruns_;
            framesWritten_ = 0;
            for (WAVEHDR* p = playing_; p; p = p->lpNext) p->reserved = 0;
            return true;
        }
        // The device is gone: hand everything back; writes fail from now on.
        lost_ = true;
        WAVEHDR* all = playing_;
        if (playingTail_) playingTail_->lpNext = pending_; else all = pending_;
        playing_ = playingTail_ = pending_ = pendingTail_ = nullptr;
        frontOffset_ = 0;
        ReturnAll(all);
        return false;
    }
    std::lock_guard guard(io_.lock);
    if (pending_ != h) return true;   // taken by a reset meanwhile
    frontOffset_ += static_cast<uint32_t>(put) * frameBytes_;
    framesWritten_ += static_cast<uint64_t>(put);
    if (h->dwBufferLength - frontOffset_ >= frameBytes_) return put > 0;
    // All of it is in the device: it comes back once played.
    pending_ = h->lpNext;
    if (!pending_) pendingTail_ = nullptr;
    frontOffset_ = 0;
    h->lpNext = nullptr;
    h->reserved = framesWritten_;
    (playingTail_ ? playingTail_->lpNext : playing_) = h;
    playingTail_ = h;
    return true;
}

int Output::ReturnPlayed()
{
    snd_pcm_sframes_t delay = 0;
    const bool running = snd_pcm_state(io_.pcm) == SND_PCM_STATE_RUNNING;
    if (running && snd_pcm_delay(io_.pcm, &delay) < 0) delay = 0;
    // A device that is not running has played all it was given.
    std::unique_lock guard(io_.lock);
    const uint64_t played = framesWritten_ - std::min<uint64_t>(framesWritten_, static_cast<uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0)));
    WAVEHDR* done = nullptr;
    WAVEHDR** doneTail = &done;
    while (playing_ && playing_->reserved <= played) {
        WAVEHDR* h = playing_;
        playing_ = h->lpNext;
        if (!playing_) playingTail_ = nullptr;
        h->lpNext = nullptr;
        *doneTail = h;
        doneTail = &h->lpNext;
    }
    const int wait = playing_ ? static_cast<int>(std::clamp<uint64_t>((playing_->reserved - played) * 1000 / rate_, 1, 50)) : -1;
    guard.unlock();
    ReturnAll(done);
    return wait;
}

} // namespace korvane::alsa
