// The wave service over ALSA: one capture PCM per open device, read by a
// service thread of its own into the queued headers.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wave_service.h"

namespace korvane {
namespace {

MMRESULT AlsaError(int err)
{
    return WAVERR_BACKEND_BASE + static_cast<MMRESULT>(err < 0 ? -err : err);
}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

struct CaptureDevice {
    std::string name, description;
};

// 0 is "default", then the PCMs ALSA's hints list for capture. Raw "hw:"
// devices are left out: their "plughw:" twins convert formats, so 8-bit
// stereo at 44100 Hz opens on any card.
std::vector<CaptureDevice> ListCaptureDevices()
{
    std::vector<CaptureDevice> list{{"default", "the system's default capture device"}};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return list;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        const bool capture = !ioid || std::strcmp(ioid, "Input") == 0;
        if (name && capture) {
            const std::string n = name;
            const bool skip = n == "default" || n == "null" || n.starts_with("hw:");
            if (!skip) {
                std::string d = desc ? desc : "";
                std::replace(d.begin(), d.end(), '\n', ' ');
                list.push_back({n, d});
            }
        }
        free(name);
        free(ioid);
        free(desc);
    }
    snd_device_name_free_hint(hints);
    return list;
}

struct AlsaInput : WaveInDevice {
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

    void Wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
    }

    // Service thread. Returns every queued header through the callback.
    void ReturnAll(WAVEHDR* h)
    {
        while (h) {
            WAVEHDR* next = h->lpNext;
            h->lpNext = nullptr;
            h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
            callback(this, MM_WIM_DATA, instance, reinterpret_cast<uintptr_t>(h), 0);
            h = next;
        }
    }

    // Service thread: waits for the wake fd and, while reading, the PCM.
    void Wait(bool withPcm)
    {
        pollfd fds[8];
        int count = 0;
        fds[count++] = {wakeFd, POLLIN, 0};
        if (withPcm) {
            const int n = snd_pcm_poll_descriptors(pcm, fds + 1, 7);
            if (n > 0) count += n;
        }
        poll(fds, static_cast<nfds_t>(count), withPcm ? 200 : -1);
        if (fds[0].revents & POLLIN) {
            uint64_t drained;
            [[maybe_unused]] ssize_t n = read(wakeFd, &drained, sizeof drained);
        }
    }

    void Run()
    {
        for (;;) {
            WAVEHDR* toReturn = nullptr;
            WAVEHDR* h = nullptr;
            bool acknowledgeReset = false;
            {
                std::lock_guard guard(lock);
                if (closing) return;
                if (resetRequested) {
                    if (started) {
                        snd_pcm_drop(pcm);
                        snd_pcm_prepare(pcm);
                    }
                    started = false;
                    toReturn = head;
                    head = tail = nullptr;
                    resetRequested = false;
                    acknowledgeReset = true;
                } else if (started && !lost) {
                    h = head;
                }
            }
            if (acknowledgeReset) {
                ReturnAll(toReturn);
                std::lock_guard guard(lock);
                resetDone = true;
                resetDoneSignal.notify_all();
                continue;
            }
            if (!h) {
                Wait(false);
                continue;
            }
            Fill(h);
        }
    }

    // Service thread: reads what is there into the front header; hands it
    // back when full.
    void Fill(WAVEHDR* h)
    {
        const uint32_t room = (h->dwBufferLength - h->dwBytesRecorded) / frameBytes;
        const snd_pcm_sframes_t got = snd_pcm_readi(pcm, h->lpData + h->dwBytesRecorded, room);
        if (got == -EAGAIN) {
            Wait(true);
            return;
        }
        if (got < 0) {
            // An overrun (nobody queued a header for a while) or a suspend is
            // recovered; anything else means the device is gone.
            if (snd_pcm_recover(pcm, static_cast<int>(got), 1) == 0) {
                std::lock_guard guard(lock);
                ++overruns;
                if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
                return;
            }
            WAVEHDR* all;
            {
                std::lock_guard guard(lock);
                lost = true;
                all = head;
                head = tail = nullptr;
            }
            ReturnAll(all);
            return;
        }
        h->dwBytesRecorded += static_cast<uint32_t>(got) * frameBytes;
        if (h->dwBufferLength - h->dwBytesRecorded >= frameBytes) return;
        {
            std::lock_guard guard(lock);
            if (head != h) return;   // taken by a reset meanwhile
            head = h->lpNext;
            if (!head) tail = nullptr;
        }
        h->lpNext = nullptr;
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        callback(this, MM_WIM_DATA, instance, reinterpret_cast<uintptr_t>(h), 0);
    }
};

MMRESULT Configure(snd_pcm_t* pcm, const WAVEFORMATEX& f)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0) return AlsaError(err);
    const snd_pcm_format_t format = f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, format) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels) < 0 ||
        snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw, f.nSamplesPerSec, 0) < 0)
        return WAVERR_BADFORMAT;
    // A buffer of 200 ms keeps the sound while the main thread is slow to
    // queue the next header; short periods keep the latency low.
    unsigned bufferTime = 200000, periodTime = 5000;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, nullptr);
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0) return AlsaError(err);

    snd_pcm_uframes_t period = 0, boundary = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_get_boundary(sw, &boundary);
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary);   // we start it
    if ((err = snd_pcm_sw_params(pcm, sw)) < 0) return AlsaError(err);
    return MMSYSERR_NOERROR;
}

bool ValidFormat(const WAVEFORMATEX* f)
{
    return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
           (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec > 0 &&
           f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 &&
           f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

class AlsaWaveService final : public WaveService {
public:
    AlsaWaveService() { snd_lib_error_set_handler(QuietAlsa); }
    ~AlsaWaveService() override
    {
        for (WaveInDevice* d : std::set<WaveInDevice*>(open_)) {
            waveInReset(d);
            waveInClose(d);
        }
    }

    uint32_t waveInGetNumDevs() override
    {
        devices_ = ListCaptureDevices();
        return static_cast<uint32_t>(devices_.size());
    }

    std::string waveInDeviceDescription(int32_t id) override
    {
        if (devices_.empty()) devices_ = ListCaptureDevices();
        if (id == WAVE_MAPPER) id = 0;
        if (id < 0 || id >= static_cast<int32_t>(devices_.size())) return {};
        const CaptureDevice& d = devices_[static_cast<size_t>(id)];
        return d.description.empty() ? d.name : d.name + ": " + d.description;
    }

    MMRESULT waveInOpen(HWAVEIN* phwi, int32_t id, const WAVEFORMATEX* pwfx, WaveInCallback cb,
                        uintptr_t instance, uint32_t flags) override
    {
        if (!phwi) return MMSYSERR_INVALPARAM;
        if ((flags & CALLBACK_FUNCTION) != CALLBACK_FUNCTION || !cb) return MMSYSERR_INVALFLAG;
        if (!ValidFormat(pwfx)) return WAVERR_BADFORMAT;
        if (devices_.empty()) devices_ = ListCaptureDevices();
        if (id == WAVE_MAPPER) id = 0;
        if (id < 0 || id >= static_cast<int32_t>(devices_.size())) return MMSYSERR_BADDEVICEID;

        snd_pcm_t* pcm = nullptr;
        int err = snd_pcm_open(&pcm, devices_[static_cast<size_t>(id)].name.c_str(), SND_PCM_STREAM_CAPTURE,
                               SND_PCM_NONBLOCK);
        if (err < 0) return AlsaError(err);
        if (const MMRESULT r = Configure(pcm, *pwfx); r != MMSYSERR_NOERROR) {
            snd_pcm_close(pcm);
            return r;
        }
        auto* d = new AlsaInput;
        d->pcm = pcm;
        d->callback = cb;
        d->instance = instance;
        d->frameBytes = pwfx->nBlockAlign;
        d->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (d->wakeFd < 0) {
            snd_pcm_close(pcm);
            delete d;
            return MMSYSERR_NOMEM;
        }
        d->thread = std::thread([d] { d->Run(); });
        open_.insert(d);
        *phwi = d;
        cb(d, MM_WIM_OPEN, instance, 0, 0);
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) override
    {
        if (!Find(hwi)) return MMSYSERR_INVALHANDLE;
        if (!pwh || cbwh != sizeof(WAVEHDR) || !pwh->lpData) return MMSYSERR_INVALPARAM;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        pwh->dwFlags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) override
    {
        if (!Find(hwi)) return MMSYSERR_INVALHANDLE;
        if (!pwh || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        pwh->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) override
    {
        AlsaInput* d = Find(hwi);
        if (!d) return MMSYSERR_INVALHANDLE;
        if (!pwh || cbwh != sizeof(WAVEHDR) || !pwh->lpData || pwh->dwBufferLength < d->frameBytes)
            return MMSYSERR_INVALPARAM;
        if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        {
            std::lock_guard guard(d->lock);
            if (d->lost) return MMSYSERR_NODRIVER;
            pwh->dwBytesRecorded = 0;
            pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
            pwh->lpNext = nullptr;
            (d->tail ? d->tail->lpNext : d->head) = pwh;
            d->tail = pwh;
        }
        d->Wake();
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInStart(HWAVEIN hwi) override
    {
        AlsaInput* d = Find(hwi);
        if (!d) return MMSYSERR_INVALHANDLE;
        {
            std::lock_guard guard(d->lock);
            if (d->lost) return MMSYSERR_NODRIVER;
            if (d->started) return MMSYSERR_NOERROR;
            // The service thread leaves the PCM alone until `started` is set.
            if (const int err = snd_pcm_start(d->pcm); err < 0) return AlsaError(err);
            d->started = true;
        }
        d->Wake();
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInReset(HWAVEIN hwi) override
    {
        AlsaInput* d = Find(hwi);
        if (!d) return MMSYSERR_INVALHANDLE;
        std::unique_lock guard(d->lock);
        d->resetRequested = true;
        d->resetDone = false;
        d->Wake();
        d->resetDoneSignal.wait(guard, [d] { return d->resetDone; });
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInClose(HWAVEIN hwi) override
    {
        AlsaInput* d = Find(hwi);
        if (!d) return MMSYSERR_INVALHANDLE;
        {
            std::lock_guard guard(d->lock);
            if (d->head) return WAVERR_STILLPLAYING;
            d->closing = true;
        }
        d->Wake();
        d->thread.join();
        snd_pcm_close(d->pcm);
        close(d->wakeFd);
        open_.erase(d);
        d->callback(d, MM_WIM_CLOSE, d->instance, 0, 0);
        delete d;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInGetErrorTextA(MMRESULT code, char* text, uint32_t cch) override
    {
        if (code > WAVERR_BACKEND_BASE && code < WAVERR_BACKEND_BASE + 10000)
            return CopyErrorText(snd_strerror(-static_cast<int>(code - WAVERR_BACKEND_BASE)), text, cch);
        const char* common = CommonErrorText(code);
        if (!*common) return MMSYSERR_BADERRNUM;
        return CopyErrorText(common, text, cch);
    }

private:
    AlsaInput* Find(HWAVEIN hwi)
    {
        return open_.contains(hwi) ? static_cast<AlsaInput*>(hwi) : nullptr;
    }

    std::vector<CaptureDevice> devices_;
    std::set<WaveInDevice*> open_;
};

} // namespace

std::unique_ptr<WaveService> MakeAlsaWaveService()
{
    return std::make_unique<AlsaWaveService>();
}

} // namespace korvane
