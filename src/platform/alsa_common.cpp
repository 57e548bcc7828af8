/*
 * Turns ALSA results into wave-service codes and text, lists playback and capture PCMs, opens and
 * configures a PCM, and gives a device's service thread its buffer queue, reset handshake,
 * priority and eventfd wake-up. The owner changes shared fields under PcmThread::lock, then calls
 * Wake so the thread, blocked in WaitFor, rechecks them. RequestReset holds the owner until the
 * thread has run AcknowledgeReset, and Stop joins the thread before closing the PCM and the fd.
 */
#include "platform/alsa_common.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace korvane::alsa {

MMRESULT Error(int err)
{
    // An ALSA error of either sign lands in the backend range: Error(-32) and Error(32) both give
    // WAVERR_BACKEND_BASE + 32, which ErrorText turns back into snd_strerror(-32).
    return WAVERR_BACKEND_BASE + static_cast<MMRESULT>(err < 0 ? -err : err);
}

bool IsBackendCode(MMRESULT code)
{
    // The base itself is excluded, so Error(0) is not read as a backend code and falls through to
    // the common texts.
    return code > WAVERR_BACKEND_BASE && code < WAVERR_BACKEND_BASE + 10000;
}

MMRESULT ErrorText(MMRESULT code, char* text, uint32_t cch)
{
    if (IsBackendCode(code))
        return CopyErrorText(snd_strerror(-static_cast<int>(code - WAVERR_BACKEND_BASE)), text, cch);
    const char* common = CommonErrorText(code);
    if (!*common) return MMSYSERR_BADERRNUM;
    return CopyErrorText(common, text, cch);
}

std::vector<PcmDevice> ListPcmDevices(snd_pcm_stream_t direction)
{
    const bool capture = direction == SND_PCM_STREAM_CAPTURE;
    // Entry 0 is always "default", even when the hint query below fails.
    std::vector<PcmDevice> list{{"default", capture ? "the system's default capture device"
                                                    : "the system's default playback device"}};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return list;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        // A hint without IOID serves both directions, so it is kept for either.
        const bool wanted = !ioid || std::strcmp(ioid, capture ? "Input" : "Output") == 0;
        if (name && wanted) {
            const std::string n = name;
            const bool skip = n == "default" || n == "null" || n.starts_with("hw:");
            if (!skip) {
                std::string d = desc ? desc : "";
                // A DESC hint may span several lines; they are joined so each description fits on
                // one.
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

std::vector<PcmDevice> ListCaptureCards()
{
    std::vector<PcmDevice> list{{"default", "the system's default capture device"}};
    snd_ctl_card_info_t* card;
    snd_pcm_info_t* pcm;
    snd_ctl_card_info_alloca(&card);
    snd_pcm_info_alloca(&pcm);
    // snd_card_next walks from -1 and sets n to -1 after the last card, ending the loop; the
    // device loop below works the same way.
    for (int n = -1; snd_card_next(&n) >= 0 && n >= 0;) {
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, ("hw:" + std::to_string(n)).c_str(), 0) < 0) continue;
        if (snd_ctl_card_info(ctl, card) >= 0) {
            const std::string id = snd_ctl_card_info_get_id(card), name = snd_ctl_card_info_get_name(card);
            for (int dev = -1; snd_ctl_pcm_next_device(ctl, &dev) >= 0 && dev >= 0;) {
                snd_pcm_info_set_device(pcm, static_cast<unsigned>(dev));
                snd_pcm_info_set_subdevice(pcm, 0);
                snd_pcm_info_set_stream(pcm, SND_PCM_STREAM_CAPTURE);
                // snd_ctl_pcm_info fails for a device with no capture stream.
                if (snd_ctl_pcm_info(ctl, pcm) < 0) continue;   // playback only
                // Card id "X" and device 2 give "plughw:CARD=X,DEV=2", described as the card's
                // name, a colon and the PCM's name.
                list.push_back({"plughw:CARD=" + id + ",DEV=" + std::to_string(dev),
                                name + ": " + snd_pcm_info_get_name(pcm)});
            }
        }
        snd_ctl_close(ctl);
    }
    return list;
}

namespace {

// Interleaved frames of `f`, a buffer of about 200 ms and periods of 5 ms.
MMRESULT Configure(snd_pcm_t* pcm, const backend::Format& f, bool startOnFirstWrite)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0) return Error(err);
    const snd_pcm_format_t format = f.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // A refused access, format, channel count or rate is reported as a bad format, whatever ALSA's
    // reason.
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, format) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, f.channels) < 0 ||
        snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw, f.rate, 0) < 0)
        return WAVERR_BADFORMAT;
    // A buffer of 200 ms rides out a main thread that is slow to hand over
    // the next header; short periods keep the latency low.
    unsigned bufferTime = 200000, periodTime = 5000;
    // The near-setters may pick other sizes; snd_pcm_hw_params commits whatever they chose.
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, nullptr);
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0) return Error(err);

    snd_pcm_uframes_t period = 0, boundary = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_get_boundary(sw, &boundary);
    // With avail_min at one period, the PCM's poll descriptors wake the service thread about once
    // per period rather than per frame.
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    // A threshold of 1 starts playback on the first frame written; the boundary is never reached,
    // so capture waits for an explicit snd_pcm_start.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, startOnFirstWrite ? 1 : boundary);
    if ((err = snd_pcm_sw_params(pcm, sw)) < 0) return Error(err);
    return MMSYSERR_NOERROR;
}

} // namespace

MMRESULT OpenPcm(const std::string& name, snd_pcm_stream_t direction, const backend::Format& f, snd_pcm_t** pcm,
                 int* wakeFd)
{
    const int opened = OpenWithin(
        pcm, [name, direction](snd_pcm_t** p) { return snd_pcm_open(p, name.c_str(), direction, SND_PCM_NONBLOCK); },
        [](snd_pcm_t* p) { snd_pcm_close(p); });
    // A timed-out open becomes Error(-ETIMEDOUT); the late handle is closed by OpenWithin's own
    // thread.
    if (opened < 0) return Error(opened);
    MMRESULT r = Configure(*pcm, f, direction == SND_PCM_STREAM_PLAYBACK);
    if (r == MMSYSERR_NOERROR && (*wakeFd = MakeWakeFd()) < 0) r = MMSYSERR_NOMEM;
    // A configure failure or a missing eventfd closes the PCM, so the caller owns nothing.
    if (r != MMSYSERR_NOERROR) {
        snd_pcm_close(*pcm);
        *pcm = nullptr;
    }
    return r;
}

void BufferList::Push(backend::Buffer* b)
{
    b->next = nullptr;
    (tail ? tail->next : head) = b;
    tail = b;
}

backend::Buffer* BufferList::PopFront()
{
    backend::Buffer* b = head;
    if (!b) return nullptr;
    head = b->next;
    // Popping the last buffer clears tail too, so the next Push starts a fresh chain at head.
    if (!head) tail = nullptr;
    b->next = nullptr;
    return b;
}

void BufferList::Append(BufferList& later)
{
    if (!later.head) return;
    (tail ? tail->next : head) = later.head;
    tail = later.tail;
    later.head = later.tail = nullptr;
}

backend::Buffer* BufferList::TakeAll()
{
    backend::Buffer* all = head;
    head = tail = nullptr;
    return all;
}

void PcmThread::RequestReset()
{
    std::unique_lock guard(lock);
    resetRequested = true;
    // Cleared before waking, so an acknowledgement from an earlier reset cannot end this wait
    // early.
    resetAcknowledged_ = false;
    Wake(wakeFd);
    // The wait releases lock while blocked, letting the service thread take it, see resetRequested
    // and acknowledge.
    resetDone_.wait(guard, [this] { return resetAcknowledged_; });
}

void PcmThread::AcknowledgeReset()
{
    resetRequested = false;
    resetAcknowledged_ = true;
    resetDone_.notify_all();
}

void PcmThread::Stop()
{
    if (thread.joinable()) {
        {
            std::lock_guard guard(lock);
            closing = true;
        }
        Wake(wakeFd);
        // Joined before the PCM is closed so the service thread never touches a closed handle; the
        // fields are reset below so a second Stop does nothing.
        thread.join();
    }
    if (pcm) snd_pcm_close(pcm);
    pcm = nullptr;
    if (wakeFd >= 0) close(wakeFd);
    wakeFd = -1;
}

void RaisePriority(std::thread& t)
{
    sched_param param{};
    // Priority 10, or the system's maximum if lower; a refusal leaves the ordinary priority.
    param.sched_priority = std::min(10, sched_get_priority_max(SCHED_FIFO));
    pthread_setschedparam(t.native_handle(), SCHED_FIFO, &param);
}

void LowerPriority()
{
    // SCHED_OTHER takes only priority 0, which the zeroed param gives.
    const sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

int MakeWakeFd()
{
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void Wake(int fd)
{
    const uint64_t one = 1;
    // Adds 1 to the eventfd counter; several wakes before the thread reads collapse into one.
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

void WaitFor(int wakeFd, snd_pcm_t* pcm, int timeoutMs)
{
    pollfd fds[8];
    int count = 0;
    fds[count++] = {wakeFd, POLLIN, 0};
    if (pcm) {
        const int n = snd_pcm_poll_descriptors(pcm, fds + 1, 7);
        if (n > 0) count += n;
    }
    // Returns on readiness, timeout or signal alike; callers simply retry their work rather than
    // inspecting the PCM's revents.
    poll(fds, static_cast<nfds_t>(count), timeoutMs);
    if (fds[0].revents & POLLIN) {
        uint64_t drained;
        // One read resets the counter to zero, so the next poll blocks again until a new Wake.
        [[maybe_unused]] ssize_t n = read(wakeFd, &drained, sizeof drained);
    }
}

} // namespace korvane::alsa
