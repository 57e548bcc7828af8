// The wave service's front: handles, checks, header bookkeeping and error
// texts, once for every backend.
#include "platform/wave_service.h"

#include <algorithm>
#include <array>
#include <functional>
#include <atomic>
#include <cstring>

#include "platform/message_window.h"
#include "platform/wave_backend.h"

namespace korvane {

// Unknown codes give an empty string, which ErrorText turns into MMSYSERR_BADERRNUM.
const char* CommonErrorText(MMRESULT code)
{
    switch (code) {
    case MMSYSERR_ERROR: return "Unspecified error.";
    case MMSYSERR_BADDEVICEID: return "There is no capture device with that number.";
    case MMSYSERR_ALLOCATED: return "The device is already in use.";
    case MMSYSERR_INVALHANDLE: return "The device handle is not valid.";
    case MMSYSERR_NODRIVER: return "The device is gone.";
    case MMSYSERR_NOMEM: return "Not enough memory.";
    case MMSYSERR_INVALFLAG: return "An invalid flag was given.";
    case MMSYSERR_INVALPARAM: return "An invalid parameter was given.";
    case WAVERR_BADFORMAT: return "The device does not support that wave format.";
    case WAVERR_STILLPLAYING: return "Buffers are still queued on the device.";
    case WAVERR_UNPREPARED: return "The header was not prepared.";
    default: return "";
    }
}

// Copies at most cchText - 1 characters and always terminates. For example, "Not enough memory."
// with cchText 5 leaves "Not " and a NUL. A null buffer or a zero size is refused before anything
// is read.
MMRESULT CopyErrorText(const char* text, char* pszText, uint32_t cchText)
{
    if (!pszText || cchText == 0) return MMSYSERR_INVALPARAM;
    const size_t n = std::min<size_t>(std::strlen(text), cchText - 1);
    std::memcpy(pszText, text, n);
    pszText[n] = '\0';
    return MMSYSERR_NOERROR;
}

namespace {

using backend::Buffer;

// Besides the ranges, the derived fields must agree. For stereo 16 bits at 44100, nBlockAlign must
// be 4 and nAvgBytesPerSec must be 176400; any mismatch, or a null pointer, refuses the format.
bool ValidFormat(const WAVEFORMATEX* f)
{
    return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
           (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec > 0 &&
           f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 &&
           f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

backend::Format ToFormat(const WAVEFORMATEX& f)
{
    return {f.nChannels, f.wBitsPerSample, f.nSamplesPerSec};
}

// Device `id` of a list (listed now if it never was); WAVE_MAPPER is 0; a
// gap is no device.
template <class Backend>
const backend::DeviceInfo* Lookup(Backend& b, std::vector<backend::DeviceInfo>& list, int32_t id)
{
    // The list is cached; an empty cache is filled here. A backend that lists nothing is asked
    // again on every lookup.
    if (list.empty()) list = b.List();
    // WAVE_MAPPER maps to entry 0, the system's default; any other negative id falls out of range.
    if (id == WAVE_MAPPER) id = 0;
    if (id < 0 || id >= static_cast<int32_t>(list.size())) return nullptr;
    const backend::DeviceInfo& d = list[static_cast<size_t>(id)];
    // An entry with an empty name is a gap, so its number finds no device and OpenOn answers
    // MMSYSERR_BADDEVICEID.
    return d.name.empty() ? nullptr : &d;
}

// A prepared header's buffer, as its reserved field holds it; not to be
// followed before the device has said it is one of its own (Opened::Own).
Buffer* BufferOf(const WAVEHDR* h)
{
    return reinterpret_cast<Buffer*>(h->reserved);
}

MMRESULT CheckHeader(const WAVEHDR* pwh, uint32_t cbwh)
{
    if (!pwh || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    // A header the device still holds may be neither prepared nor unprepared.
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

void Done(WAVEHDR* h)
{
    // Only the queue state changes; WHDR_PREPARED and the caller's other flags stay.
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
}

template <class Backend>
MMRESULT ErrorText(Backend& b, MMRESULT code, char* text, uint32_t cch)
{
    // The backend's own word first: it may say more than the common text.
    if (const std::string own = b.ErrorText(code); !own.empty()) return CopyErrorText(own.c_str(), text, cch);
    const char* common = CommonErrorText(code);
    return *common ? CopyErrorText(common, text, cch) : MMSYSERR_BADERRNUM;
}

} // namespace

// What an open capture or playback device keeps in front of its backend.
template <class DeviceType>
struct Opened {
    std::unique_ptr<DeviceType> device;
    // Set from nBlockAlign at open, and used by QueueOn to trim capacities to whole frames.
    uint32_t frameBytes = 0;
    // Atomic because QueueOn counts up on the owner's thread while Filled and Played count down on
    // the device's thread.
    std::atomic<int> queued{0};   // headers the device holds
    // The buffers of the headers prepared on it: a fixed pool, so nothing
    // leaks whatever the caller does with its headers, and a header's
    // reserved field is trusted only when it points into this pool.
    std::array<Buffer, 16> pool{};

    Buffer* Own(const WAVEHDR* h)
    {
        Buffer* b = BufferOf(h);
        const std::less<const Buffer*> before;
        // std::less gives a total order even for pointers that do not point into the pool, where
        // the built-in comparison would not. A pointer outside the pool is rejected before it is
        // followed.
        if (before(b, pool.data()) || !before(b, pool.data() + pool.size())) return nullptr;
        // A slot counts only if it names this header as its owner, so a stale slot or one copied
        // from another header is refused.
        return b->owner == h ? b : nullptr;
    }
    Buffer* Unused()
    {
        // The first free slot is used, so a device holds at most 16 prepared headers; a 17th gets
        // MMSYSERR_NOMEM from PrepareOn.
        for (Buffer& b : pool)
            if (!b.owner) return &b;
        return nullptr;
    }
};

struct WaveService::Input final : WaveInDevice, Opened<backend::CaptureDevice>, backend::CaptureEvents {
    WaveInCallback callback = nullptr;
    uintptr_t instance = 0;

    void Filled(Buffer& b, int64_t capturedAt) override
    {
        auto* h = static_cast<WAVEHDR*>(b.owner);
        h->dwBytesRecorded = b.filled;
        Done(h);
        // The count drops before the callback, so a header the callback queues again through
        // waveInAddBuffer is counted exactly once.
        --queued;
        // The capture time travels as the second parameter, 0 when the device cannot tell.
        callback(this, MM_WIM_DATA, instance, reinterpret_cast<uintptr_t>(h), static_cast<uintptr_t>(capturedAt));
    }
    void Overrun() override { callback(this, MM_WIM_OVERRUN, instance, 0, 0); }
    void Lost(MMRESULT code) override { callback(this, MM_WIM_LOST, instance, code, 0); }
};

struct WaveService::Output final : WaveOutDevice, Opened<backend::PlaybackDevice>, backend::PlaybackEvents {
    // One of the two: notices posted to a window, or given to a callback.
    MessageWindow* target = nullptr;
    WaveOutCallback callback = nullptr;
    uintptr_t instance = 0;

    void Tell(uint32_t msg, uintptr_t param1)
    {
        // waveOutOpen sets exactly one of the two. A window receives the handle as its first
        // parameter and param1 as its second.
        if (callback)
            callback(this, msg, instance, param1, 0);
        else
            target->post(msg, reinterpret_cast<uintptr_t>(this), static_cast<intptr_t>(param1));
    }
    void Played(Buffer& b) override
    {
        auto* h = static_cast<WAVEHDR*>(b.owner);
        Done(h);
        --queued;
        Tell(MM_WOM_DONE, reinterpret_cast<uintptr_t>(h));
    }
};

struct WaveService::Mixer final : MixerDevice, backend::MixerEvents {
    std::unique_ptr<backend::MixerDevice> device;
    MessageWindow* target = nullptr;

    void ControlChanged(uint32_t id) override
    {
        // The control's id goes as the second parameter, so the window can tell which control
        // changed.
        target->post(MM_MIXM_CONTROL_CHANGE, reinterpret_cast<uintptr_t>(this), static_cast<intptr_t>(id));
    }
};

namespace {

// The steps both directions share, on a device found by its handle (or null).

// Opens device `id` of `backend` for `front`, which the caller has made.
template <class Backend, class Front>
MMRESULT OpenOn(Backend& backend, std::vector<backend::DeviceInfo>& list, int32_t id, const WAVEFORMATEX* pwfx,
                Front& front)
{
    // The format is checked first, so a bad format is reported even when the id is also bad. If
    // Open fails, the caller's unique_ptr frees the front, and no handle exists.
    if (!ValidFormat(pwfx)) return WAVERR_BADFORMAT;
    const backend::DeviceInfo* info = Lookup(backend, list, id);
    if (!info) return MMSYSERR_BADDEVICEID;
    front.frameBytes = pwfx->nBlockAlign;
    return backend.Open(*info, ToFormat(*pwfx), front, front.device);
}

template <class Front>
MMRESULT PrepareOn(Front* d, WAVEHDR* pwh, uint32_t cbwh)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = CheckHeader(pwh, cbwh)) return r;
    if (!pwh->lpData) return MMSYSERR_INVALPARAM;
    Buffer* b = d->Own(pwh);
    // Preparing a header again while its slot and flag both hold is a no-op that succeeds.
    if (b && (pwh->dwFlags & WHDR_PREPARED)) return MMSYSERR_NOERROR;
    // A header that still owns its slot but whose WHDR_PREPARED flag was cleared keeps that slot;
    // only a header without one takes a fresh slot.
    const bool fresh = !b;
    if (fresh && !(b = d->Unused())) return MMSYSERR_NOMEM;
    b->owner = pwh;
    if (const MMRESULT r = d->device->Prepare(*b)) {
        // Only a fresh slot is handed back on failure; a reused slot stays with its header.
        if (fresh) b->owner = nullptr;
        return r;
    }
    pwh->reserved = reinterpret_cast<uintptr_t>(b);
    pwh->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

template <class Front>
MMRESULT UnprepareOn(Front* d, WAVEHDR* pwh, uint32_t cbwh)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    if (const MMRESULT r = CheckHeader(pwh, cbwh)) return r;
    // A header with no slot here only loses its flag. Resetting the slot sets owner to null, which
    // frees it for Unused.
    if (Buffer* b = d->Own(pwh)) {
        if (const MMRESULT r = d->device->Unprepare(*b)) return r;
        *b = Buffer{};
        pwh->reserved = 0;
    }
    pwh->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// Hands a header to the device with `send` (its Queue or Write).
template <class Front, class Send>
MMRESULT QueueOn(Front* d, WAVEHDR* pwh, uint32_t cbwh, Send send)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    // The buffer must hold at least one frame, since anything smaller trims to a capacity of 0.
    if (!pwh || cbwh != sizeof(WAVEHDR) || !pwh->lpData || pwh->dwBufferLength < d->frameBytes)
        return MMSYSERR_INVALPARAM;
    Buffer* b = d->Own(pwh);
    if (!(pwh->dwFlags & WHDR_PREPARED) || !b) return WAVERR_UNPREPARED;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    b->data = reinterpret_cast<uint8_t*>(pwh->lpData);
    // Rounds down to whole frames: 1001 bytes with a 4-byte frame give a capacity of 1000.
    b->capacity = pwh->dwBufferLength / d->frameBytes * d->frameBytes;
    b->filled = 0;
    b->next = nullptr;
    b->mark = 0;
    pwh->dwBytesRecorded = 0;
    // The flag and count are set before sending, because the device may hand the buffer back on
    // its own thread before send returns. A refused send undoes both.
    pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    ++d->queued;
    if (const MMRESULT r = send(*d->device, *b)) {
        --d->queued;
        pwh->dwFlags &= ~WHDR_INQUEUE;
        return r;
    }
    return MMSYSERR_NOERROR;
}

// Whether the device may go: nothing queued, and its own close agrees.
template <class Front>
MMRESULT CloseOn(Front* d)
{
    if (!d) return MMSYSERR_INVALHANDLE;
    // Closing is refused while any header is still queued; the caller must reset or wait first.
    if (d->queued > 0) return WAVERR_STILLPLAYING;
    return d->device->Close();
}

} // namespace

WaveService::WaveService(std::unique_ptr<backend::CaptureBackend> capture,
                         std::unique_ptr<backend::PlaybackBackend> playback, std::unique_ptr<backend::MixerBackend> mixers)
    : capture_(std::move(capture)), playback_(std::move(playback)), mixers_(std::move(mixers))
{
}

WaveService::~WaveService()
{
    CloseEverything();
}

void WaveService::CloseEverything()
{
    // Whatever the owner left open: a reset hands every buffer back, and
    // destroying a device ends its thread, so no event comes later.
    std::set<Input*> inputs;
    {
        std::lock_guard guard(inputsLock_);
        inputs.swap(inputs_);
    }
    for (Input* d : inputs) {
        d->device->Reset();
        d->device.reset();
        delete d;
    }
    std::set<Output*> outputs;
    {
        std::lock_guard guard(outputsLock_);
        outputs.swap(outputs_);
    }
    for (Output* d : outputs) {
        d->device->Reset();
        d->device.reset();
        delete d;
    }
    for (Mixer* m : openMixers_) delete m;
    openMixers_.clear();
}

WaveService::Input* WaveService::FindInput(HWAVEIN hwi)
{
    std::lock_guard guard(inputsLock_);
    // Locked because lookups can also come from the device's thread, when waveInAddBuffer runs
    // inside MM_WIM_DATA. The handle is compared as a value and is never followed unless it is in
    // the set.
    return inputs_.contains(static_cast<Input*>(hwi)) ? static_cast<Input*>(hwi) : nullptr;
}

WaveService::Output* WaveService::FindOutput(HWAVEOUT hwo)
{
    std::lock_guard guard(outputsLock_);
    return outputs_.contains(static_cast<Output*>(hwo)) ? static_cast<Output*>(hwo) : nullptr;
}

WaveService::Mixer* WaveService::FindMixer(HMIXER hmx)
{
    // Unlike inputs and outputs, the mixer set is read without a lock.
    return openMixers_.contains(static_cast<Mixer*>(hmx)) ? static_cast<Mixer*>(hmx) : nullptr;
}

// Input.

uint32_t WaveService::waveInGetNumDevs()
{
    // Listing again replaces the cache, so ids given later refer to this list.
    inDevices_ = capture_->List();
    return static_cast<uint32_t>(inDevices_.size());
}

namespace {

std::string Joined(const std::string& name, const std::string& description)
{
    // An empty description yields the name alone; otherwise name "a" and description "b" give "a:
    // b".
    return description.empty() ? name : name + ": " + description;
}

} // namespace

std::string WaveService::waveInDeviceDescription(int32_t id)
{
    std::string name, description;
    return waveInDeviceIdentity(id, name, description) ? Joined(name, description) : std::string();
}

bool WaveService::waveInDeviceIdentity(int32_t id, std::string& name, std::string& description)
{
    const backend::DeviceInfo* d = Lookup(*capture_, inDevices_, id);
    if (!d) return false;
    name = d->name;
    description = d->description;
    return true;
}

std::string WaveService::waveInDevicesNote()
{
    return capture_->Note();
}

void WaveService::waveInNotifyDeviceChanges(MessageWindow* target)
{
    if (!target) {
        // An empty function stops the watching.
        capture_->WatchDevices({});
        return;
    }
    // The callback runs on a backend thread and only posts, so MM_WIM_DEVICES reaches the owner on
    // the window's own thread. The window is held as a raw pointer.
    capture_->WatchDevices([target] { target->post(MM_WIM_DEVICES, 0, 0); });
}

MMRESULT WaveService::waveInOpen(HWAVEIN* phwi, int32_t id, const WAVEFORMATEX* pwfx, WaveInCallback cb,
                                 uintptr_t instance, uint32_t flags)
{
    if (!phwi) return MMSYSERR_INVALPARAM;
    // The callback-type bits must choose a function, and the function must be given.
    if ((flags & CALLBACK_FUNCTION) != CALLBACK_FUNCTION || !cb) return MMSYSERR_INVALFLAG;
    auto d = std::make_unique<Input>();
    d->callback = cb;
    d->instance = instance;
    if (const MMRESULT r = OpenOn(*capture_, inDevices_, id, pwfx, *d)) return r;
    // The handle is the Input's own address; it is published only after the backend opened the
    // device.
    Input* opened = d.release();
    {
        std::lock_guard guard(inputsLock_);
        inputs_.insert(opened);
    }
    *phwi = opened;
    // MM_WIM_OPEN runs synchronously, after the handle has been stored.
    cb(opened, MM_WIM_OPEN, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveService::waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh)
{
    return PrepareOn(FindInput(hwi), pwh, cbwh);
}

MMRESULT WaveService::waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh)
{
    return UnprepareOn(FindInput(hwi), pwh, cbwh);
}

MMRESULT WaveService::waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh)
{
    return QueueOn(FindInput(hwi), pwh, cbwh, [](backend::CaptureDevice& d, Buffer& b) { return d.Queue(b); });
}

MMRESULT WaveService::waveInStart(HWAVEIN hwi)
{
    Input* d = FindInput(hwi);
    return d ? d->device->Start() : MMSYSERR_INVALHANDLE;
}

MMRESULT WaveService::waveInReset(HWAVEIN hwi)
{
    Input* d = FindInput(hwi);
    return d ? d->device->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT WaveService::waveInClose(HWAVEIN hwi)
{
    Input* d = FindInput(hwi);
    // CloseOn also answers MMSYSERR_INVALHANDLE for an unknown handle, so d is not null past this
    // line.
    if (const MMRESULT r = CloseOn(d)) return r;
    {
        std::lock_guard guard(inputsLock_);
        inputs_.erase(d);
    }
    // The device is destroyed before MM_WIM_CLOSE, so no Filled can arrive after the close notice.
    d->device.reset();
    d->callback(d, MM_WIM_CLOSE, d->instance, 0, 0);
    delete d;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveService::waveInGetErrorTextA(MMRESULT code, char* text, uint32_t cch)
{
    return ErrorText(*capture_, code, text, cch);
}

// Output.

uint32_t WaveService::waveOutGetNumDevs()
{
    // Without a playback backend there are no outputs.
    if (!playback_) return 0;
    outDevices_ = playback_->List();
    return static_cast<uint32_t>(outDevices_.size());
}

MMRESULT WaveService::waveOutOpen(HWAVEOUT* phwo, int32_t id, const WAVEFORMATEX* pwfx, MessageWindow* target,
                                  uintptr_t, uint32_t flags)
{
    if (!phwo) return MMSYSERR_INVALPARAM;
    // The callback-type bits must choose a window. The instance argument is unused in this form.
    if ((flags & CALLBACK_FUNCTION) != CALLBACK_WINDOW || !target) return MMSYSERR_INVALFLAG;
    auto d = std::make_unique<Output>();
    d->target = target;
    return OpenOutput(phwo, id, pwfx, std::move(d));
}

MMRESULT WaveService::waveOutOpen(HWAVEOUT* phwo, int32_t id, const WAVEFORMATEX* pwfx, WaveOutCallback cb,
                                  uintptr_t instance, uint32_t flags)
{
    if (!phwo) return MMSYSERR_INVALPARAM;
    if ((flags & CALLBACK_FUNCTION) != CALLBACK_FUNCTION || !cb) return MMSYSERR_INVALFLAG;
    auto d = std::make_unique<Output>();
    d->callback = cb;
    d->instance = instance;
    return OpenOutput(phwo, id, pwfx, std::move(d));
}

MMRESULT WaveService::OpenOutput(HWAVEOUT* phwo, int32_t id, const WAVEFORMATEX* pwfx, std::unique_ptr<Output> d)
{
    // Without a playback backend the answers keep OpenOn's order: a bad format first, then a
    // missing device.
    if (!playback_) return ValidFormat(pwfx) ? MMSYSERR_BADDEVICEID : WAVERR_BADFORMAT;
    if (const MMRESULT r = OpenOn(*playback_, outDevices_, id, pwfx, *d)) return r;
    Output* opened = d.release();
    {
        std::lock_guard guard(outputsLock_);
        outputs_.insert(opened);
    }
    *phwo = opened;
    // MM_WOM_OPEN goes out through the same route as every later notice, after the handle is
    // stored.
    opened->Tell(MM_WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

std::string WaveService::waveOutDeviceDescription(int32_t id)
{
    std::string name, description;
    return waveOutDeviceIdentity(id, name, description) ? Joined(name, description) : std::string();
}

bool WaveService::waveOutDeviceIdentity(int32_t id, std::string& name, std::string& description)
{
    const backend::DeviceInfo* d = playback_ ? Lookup(*playback_, outDevices_, id) : nullptr;
    if (!d) return false;
    name = d->name;
    description = d->description;
    return true;
}

MMRESULT WaveService::waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh)
{
    return PrepareOn(FindOutput(hwo), pwh, cbwh);
}

MMRESULT WaveService::waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh)
{
    return UnprepareOn(FindOutput(hwo), pwh, cbwh);
}

MMRESULT WaveService::waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh)
{
    return QueueOn(FindOutput(hwo), pwh, cbwh, [](backend::PlaybackDevice& d, Buffer& b) { return d.Write(b); });
}

MMRESULT WaveService::waveOutReset(HWAVEOUT hwo)
{
    Output* d = FindOutput(hwo);
    return d ? d->device->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT WaveService::waveOutSetTitle(HWAVEOUT hwo, const std::string& title)
{
    Output* d = FindOutput(hwo);
    return d ? d->device->SetTitle(title) : MMSYSERR_INVALHANDLE;
}

std::string WaveService::waveOutPlace(HWAVEOUT hwo)
{
    Output* d = FindOutput(hwo);
    // An unknown handle gives the same empty answer as a device that cannot tell.
    return d ? d->device->Place() : std::string();
}

MMRESULT WaveService::waveOutClose(HWAVEOUT hwo)
{
    Output* d = FindOutput(hwo);
    if (const MMRESULT r = CloseOn(d)) return r;
    {
        std::lock_guard guard(outputsLock_);
        outputs_.erase(d);
    }
    // As for input, the device ends before MM_WOM_CLOSE, so no MM_WOM_DONE follows it.
    d->device.reset();
    d->Tell(MM_WOM_CLOSE, 0);
    delete d;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveService::waveOutGetErrorTextA(MMRESULT code, char* text, uint32_t cch)
{
    // Without a playback backend, the capture backend's texts answer.
    return playback_ ? ErrorText(*playback_, code, text, cch) : ErrorText(*capture_, code, text, cch);
}

// Mixers.

uint32_t WaveService::mixerGetNumDevs()
{
    return mixers_ ? mixers_->Count() : 0;
}

MMRESULT WaveService::mixerGetDevCapsA(uint32_t id, MIXERCAPSA* caps, uint32_t size)
{
    if (!caps || size != sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
    // The id is checked against the backend's current count, and caps is zeroed so the backend
    // fills only what it knows.
    if (id >= mixerGetNumDevs()) return MMSYSERR_BADDEVICEID;
    *caps = {};
    return mixers_->Caps(id, *caps);
}

MMRESULT WaveService::mixerOpen(HMIXER* phmx, uint32_t id, MessageWindow* target, uintptr_t, uint32_t flags)
{
    if (!phmx) return MMSYSERR_INVALPARAM;
    // Mixers notify only through a window; the instance argument is unused.
    if ((flags & CALLBACK_FUNCTION) != CALLBACK_WINDOW || !target) return MMSYSERR_INVALFLAG;
    if (id >= mixerGetNumDevs()) return MMSYSERR_BADDEVICEID;
    auto m = std::make_unique<Mixer>();
    m->target = target;
    // On failure the unique_ptr frees the Mixer, and *phmx is left untouched.
    if (const MMRESULT r = mixers_->Open(id, *m, m->device)) return r;
    *phmx = m.get();
    openMixers_.insert(m.release());
    return MMSYSERR_NOERROR;
}

MMRESULT WaveService::mixerGetLineInfoA(HMIXER hmx, MIXERLINEA* line, uint32_t flags)
{
    Mixer* m = FindMixer(hmx);
    if (!m) return MMSYSERR_INVALHANDLE;
    if (!line || line->cbStruct != sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
    // Only the destination and source queries are accepted.
    if (flags != MIXER_GETLINEINFOF_DESTINATION && flags != MIXER_GETLINEINFOF_SOURCE) return MMSYSERR_INVALFLAG;
    return m->device->LineInfo(*line, flags);
}

MMRESULT WaveService::mixerGetLineControlsA(HMIXER hmx, MIXERLINECONTROLSA* request, uint32_t flags)
{
    Mixer* m = FindMixer(hmx);
    if (!m) return MMSYSERR_INVALHANDLE;
    if (flags != MIXER_GETLINECONTROLSF_ALL) return MMSYSERR_INVALFLAG;
    if (!request || request->cbStruct != sizeof(MIXERLINECONTROLSA) || request->cbmxctrl != sizeof(MIXERCONTROLA) ||
        !request->pamxctrl)
        return MMSYSERR_INVALPARAM;
    return m->device->LineControls(*request);
}

MMRESULT WaveService::mixerGetControlDetailsA(HMIXER hmx, MIXERCONTROLDETAILS* request, uint32_t flags)
{
    Mixer* m = FindMixer(hmx);
    if (!m) return MMSYSERR_INVALHANDLE;
    if (flags != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
    // Each detail must be 4 bytes, with at least one channel and no multiple items.
    if (!request || request->cbStruct != sizeof(MIXERCONTROLDETAILS) || request->cbDetails != 4 ||
        !request->paDetails || request->cChannels == 0 || request->cMultipleItems != 0)
        return MMSYSERR_INVALPARAM;
    return m->device->ControlDetails(*request);
}

MMRESULT WaveService::mixerClose(HMIXER hmx)
{
    Mixer* m = FindMixer(hmx);
    if (!m) return MMSYSERR_INVALHANDLE;
    // Unlike wave devices, a mixer closes at once; deleting it destroys its backend device.
    openMixers_.erase(m);
    delete m;
    return MMSYSERR_NOERROR;
}

} // namespace korvane
