#include "platform/alsa_output.h"

#include <unistd.h>

#include <algorithm>

#include "platform/monotonic_clock.h"

namespace korvane::alsa {

MMRESULT Output::Open(const std::string& pcmName, const backend::Format& format, backend::PlaybackEvents& events,
                      std::unique_ptr<backend::PlaybackDevice>& out)
{
    std::unique_ptr<Output> d(new Output(events, format));
    if (const MMRESULT r = d->io_.Open(pcmName, SND_PCM_STREAM_PLAYBACK, format)) return r;
    snd_pcm_uframes_t period = 0;
    if (snd_pcm_get_params(d->io_.pcm, &d->ringFrames_, &period) < 0) d->ringFrames_ = 0;
    d->io_.Begin([self = d.get()] { self->Run(); });
    out = std::move(d);
    return MMSYSERR_NOERROR;
}

Output::~Output()
{
    io_.Stop();
}

MMRESULT Output::Write(backend::Buffer& b)
{
    {
        std::lock_guard guard(io_.lock);
        if (lost_) return MMSYSERR_NODRIVER;
        pending_.Push(&b);
    }
    Wake(io_.wakeFd);
    return MMSYSERR_NOERROR;
}

MMRESULT Output::Reset()
{
    io_.RequestReset();
    return MMSYSERR_NOERROR;
}

void Output::ReturnAll(backend::Buffer* chain)
{
    ReturnEach(chain, [this](backend::Buffer& b) { events_.Played(b); });
}

backend::Buffer* Output::TakeEverything()
{
    // Playing buffers first: they were written first.
    playing_.Append(pending_);
    frontOffset_ = 0;
    return playing_.TakeAll();
}

void Output::Run()
{
    for (;;) {
        backend::Buffer* front = nullptr;
        backend::Buffer* dropped = nullptr;
        bool reset = false;
        {
            std::unique_lock guard(io_.lock);
            if (io_.closing) return;
            if (io_.resetRequested) {
                snd_pcm_drop(io_.pcm);
                snd_pcm_prepare(io_.pcm);
                framesWritten_ = 0;
                played_.Restart();
                dropped = TakeEverything();
                reset = true;
            } else if (!lost_) {
                front = pending_.head;
            }
        }
        if (reset) {
            // Handed back unlocked: a callback may write to this device
            // again, which takes the lock. The reset ends once they are back.
            ReturnAll(dropped);
            std::lock_guard guard(io_.lock);
            io_.AcknowledgeReset();
            continue;
        }
        bool wait = true;
        if (front) wait = !WriteSome(*front);
        const int nextReturnMs = ReturnPlayed();
        if (!wait) continue;
        WaitFor(io_.wakeFd, front ? io_.pcm : nullptr, front && nextReturnMs < 0 ? 200 : nextReturnMs);
    }
}

bool Output::WriteSome(backend::Buffer& b)
{
    const uint32_t frames = (b.capacity - frontOffset_) / frameBytes_;
    const snd_pcm_sframes_t put = frames ? snd_pcm_writei(io_.pcm, b.data + frontOffset_, frames) : 0;
    if (put == -EAGAIN) return false;
    if (put < 0) {
        // An underrun (the next header came late) or a suspend is recovered;
        // whatever was in the device has been played or is gone.
        const bool recovered = snd_pcm_recover(io_.pcm, static_cast<int>(put), 1) == 0;
        std::unique_lock guard(io_.lock);
        if (recovered) {
            framesWritten_ = 0;
            played_.Restart();
            for (backend::Buffer* p = playing_.head; p; p = p->next) p->mark = 0;
            return true;
        }
        // The device is gone: hand everything back; writes fail from now on.
        lost_ = true;
        backend::Buffer* all = TakeEverything();
        guard.unlock();
        ReturnAll(all);
        return false;
    }
    std::lock_guard guard(io_.lock);
    if (pending_.head != &b) return true;   // taken by a reset meanwhile
    frontOffset_ += static_cast<uint32_t>(put) * frameBytes_;
    framesWritten_ += static_cast<uint64_t>(put);
    if (b.capacity - frontOffset_ >= frameBytes_) return put > 0;
    // All of it is in the device: it comes back once played.
    pending_.PopFront();
    frontOffset_ = 0;
    b.mark = framesWritten_;
    playing_.Push(&b);
    return true;
}

int Output::ReturnPlayed()
{
    snd_pcm_sframes_t delay = 0;
    const bool running = snd_pcm_state(io_.pcm) == SND_PCM_STATE_RUNNING;
    if (running && snd_pcm_delay(io_.pcm, &delay) < 0) delay = 0;
    // What the device has not taken from its ring yet; unknown counts as some.
    const snd_pcm_sframes_t avail = running ? snd_pcm_avail(io_.pcm) : 0;
    const int64_t waiting = !running ? 0
                            : avail < 0 || ringFrames_ == 0
                                ? 1
                                : static_cast<int64_t>(ringFrames_) - static_cast<int64_t>(avail);
    // A device that is not running has played all it was given.
    std::unique_lock guard(io_.lock);
    const uint64_t played = running ? played_.Played(framesWritten_, delay, waiting, MonotonicNs()) : framesWritten_;
    BufferList done;
    while (playing_.head && playing_.head->mark <= played) done.Push(playing_.PopFront());
    const backend::Buffer* next = playing_.head;
    const int wait = next ? static_cast<int>(std::clamp<uint64_t>((next->mark - played) * 1000 / rate_, 1, 50)) : -1;
    guard.unlock();
    ReturnAll(done.head);
    return wait;
}

} // namespace korvane::alsa
