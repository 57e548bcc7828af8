#include "platform/alsa_input.h"

#include <unistd.h>

#include "platform/monotonic_clock.h"

namespace korvane::alsa {

MMRESULT Input::Open(const std::string& pcmName, const backend::Format& format, backend::CaptureEvents& events,
                     std::unique_ptr<backend::CaptureDevice>& out)
{
    std::unique_ptr<Input> d(new Input(events, format));
    if (const MMRESULT r = d->io_.Open(pcmName, SND_PCM_STREAM_CAPTURE, format)) return r;
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(d->io_.pcm, &buffer, &period) == 0) d->bufferFrames_ = static_cast<snd_pcm_sframes_t>(buffer);
    d->io_.Begin([self = d.get()] { self->Run(); });
    out = std::move(d);
    return MMSYSERR_NOERROR;
}

Input::~Input()
{
    io_.Stop();
}

MMRESULT Input::Queue(backend::Buffer& b)
{
    {
        std::lock_guard guard(io_.lock);
        if (lost_) return MMSYSERR_NODRIVER;
        b.filled = 0;
        queue_.Push(&b);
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

void Input::Run()
{
    for (;;) {
        backend::Buffer* toReturn = nullptr;
        backend::Buffer* front = nullptr;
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
                front = queue_.head;
            }
        }
        if (acknowledgeReset) {
            ReturnAll(toReturn);
            std::lock_guard guard(io_.lock);
            io_.AcknowledgeReset();
            continue;
        }
        if (!front) {
            Wait(false);
            continue;
        }
        Fill(*front);
    }
}

void Input::ReturnAll(backend::Buffer* chain)
{
    ReturnEach(chain, [this](backend::Buffer& b) { events_.Filled(b, 0); });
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
        events_.Overrun();
    } else if (backlogFull_ && waiting < bufferFrames_ / 2) {
        backlogFull_ = false;
    }
}

void Input::Fill(backend::Buffer& b)
{
    WatchBacklog();
    const uint32_t room = (b.capacity - b.filled) / frameBytes_;
    const snd_pcm_sframes_t got = snd_pcm_readi(io_.pcm, b.data + b.filled, room);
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
            if (got == -EPIPE) events_.Overrun();
            return;
        }
        backend::Buffer* all;
        {
            std::lock_guard guard(io_.lock);
            lost_ = true;
            all = queue_.TakeAll();
        }
        events_.Lost(Error(recovered));
        ReturnAll(all);
        return;
    }
    b.filled += static_cast<uint32_t>(got) * frameBytes_;
    WatchPace(got);
    if (b.capacity - b.filled >= frameBytes_) return;
    {
        std::lock_guard guard(io_.lock);
        if (queue_.head != &b) return;   // taken by a reset meanwhile
        queue_.PopFront();
    }
    events_.Filled(b, CapturedAt());
}

void Input::WatchPace(snd_pcm_sframes_t frames)
{
    // A device that gives sound as fast as it is read (ALSA's null PCM, a
    // file) never lets this thread wait: at a real-time priority it would
    // take a whole core from everything else, the sound server included.
    // More than twice real time, past a full buffer of backlog, is such a one.
    if (unpaced_) return;
    const int64_t now = MonotonicNs();
    if (paceSince_ == 0 || now - paceSince_ > 1'000'000'000) {
        paceSince_ = now;
        paceFrames_ = 0;
    }
    paceFrames_ += frames;
    if (paceFrames_ > 2 * int64_t{rate_} + bufferFrames_) {
        unpaced_ = true;
        LowerPriority();
    }
}

int64_t Input::CapturedAt() const
{
    // The last frame read was captured as long ago as the frames still
    // waiting behind it (in the buffer, or a sound server's backlog) last.
    const int64_t now = MonotonicNs();
    snd_pcm_sframes_t waiting = 0;
    if (snd_pcm_delay(io_.pcm, &waiting) < 0 || waiting < 0) waiting = 0;
    return now - waiting * int64_t{1000000000} / rate_;
}

} // namespace korvane::alsa
