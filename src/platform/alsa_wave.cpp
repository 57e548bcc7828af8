// The wave service over ALSA: the device lists and the checks of every call;
// the devices themselves are in alsa_input, alsa_output and alsa_mixer.
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/alsa_common.h"
#include "platform/alsa_input.h"
#include "platform/alsa_mixer.h"
#include "platform/alsa_output.h"
#include "platform/wave_service.h"

namespace korvane {
namespace {

// Discards every message libasound would print; the constructor installs it as the library's error
// handler.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaWaveService final : public WaveService {
public:
    // snd_lib_error_set_handler replaces the handler for the whole process, so ALSA's messages
    // stay quiet for as long as the program runs, not only for this service.
    AlsaWaveService() { snd_lib_error_set_handler(QuietAlsa); }
    ~AlsaWaveService() override
    {
        // Whatever the owner left open: the reset hands every header back,
        // and deleting the device ends its thread, so no callback comes later.
        for (WaveInDevice* d : std::set<WaveInDevice*>(open_)) {
            // The set is iterated as a copy because open_ is erased inside the loop. The reset
            // goes through Find, which takes openLock_, so the lock is taken only after it
            // returns; taking it first would deadlock on the non-recursive mutex.
            waveInReset(d);
            std::lock_guard guard(openLock_);
            open_.erase(d);
            delete d;
        }
        // Outputs and mixers are deleted without a reset or Close call first.
        for (WaveOutDevice* d : outputs_) delete d;
        for (MixerDevice* m : mixers_) delete m;
    }

    uint32_t waveInGetNumDevs() override
    {
        // Each count lists the capture devices again, and later ids index this new list, so an id
        // counted before may now name another device.
        devices_ = alsa::ListPcmDevices(SND_PCM_STREAM_CAPTURE);
        return static_cast<uint32_t>(devices_.size());
    }

    std::string waveInDeviceDescription(int32_t id) override
    {
        const alsa::PcmDevice* d = Lookup(devices_, SND_PCM_STREAM_CAPTURE, id);
        if (!d) return {};
        // With name "a" and description "b" this gives "a: b"; with an empty description it gives
        // just "a".
        return d->description.empty() ? d->name : d->name + ": " + d->description;
    }

    MMRESULT waveInOpen(HWAVEIN* phwi, int32_t id, const WAVEFORMATEX* pwfx, WaveInCallback cb,
                        uintptr_t instance, uint32_t flags) override
    {
        if (!phwi) return MMSYSERR_INVALPARAM;
        // Every bit of CALLBACK_FUNCTION must be set and a callback must be given; input takes no
        // other kind of callback.
        if ((flags & CALLBACK_FUNCTION) != CALLBACK_FUNCTION || !cb) return MMSYSERR_INVALFLAG;
        if (!alsa::ValidFormat(pwfx)) return WAVERR_BADFORMAT;
        const alsa::PcmDevice* device = Lookup(devices_, SND_PCM_STREAM_CAPTURE, id);
        if (!device) return MMSYSERR_BADDEVICEID;
        alsa::Input* d = nullptr;
        // Input::Open fills d only on success. On failure nothing is registered, and the caller's
        // handle is left untouched.
        const MMRESULT r = alsa::Input::Open(device->name, *pwfx, cb, instance, &d);
        if (r != MMSYSERR_NOERROR) return r;
        {
            std::lock_guard guard(openLock_);
            // The device is inserted under openLock_ because Find also runs on devices' service
            // threads.
            open_.insert(d);
        }
        *phwi = d;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) override
    {
        // Only the handle is checked here; preparing the header does not use the device itself.
        return Find(hwi) ? PrepareHeader(pwh, cbwh) : MMSYSERR_INVALHANDLE;
    }

    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) override
    {
        return Find(hwi) ? UnprepareHeader(pwh, cbwh) : MMSYSERR_INVALHANDLE;
    }

    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) override
    {
        alsa::Input* d = Find(hwi);
        if (!d) return MMSYSERR_INVALHANDLE;
        // A non-zero check result is returned as it is, and the buffer is never handed to the
        // device. The frame size lets the check reject lengths the device cannot take.
        if (const MMRESULT r = CheckHeaderToQueue(pwh, cbwh, d->FrameBytes())) return r;
        return d->Add(pwh);
    }

    MMRESULT waveInStart(HWAVEIN hwi) override
    {
        alsa::Input* d = Find(hwi);
        return d ? d->Start() : MMSYSERR_INVALHANDLE;
    }

    MMRESULT waveInReset(HWAVEIN hwi) override
    {
        alsa::Input* d = Find(hwi);
        return d ? d->Reset() : MMSYSERR_INVALHANDLE;
    }

    MMRESULT waveInClose(HWAVEIN hwi) override
    {
        alsa::Input* d = Find(hwi);
        if (!d) return MMSYSERR_INVALHANDLE;
        // When Close fails, the device stays registered and alive, so the handle remains valid for
        // another try.
        if (const MMRESULT r = d->Close(); r != MMSYSERR_NOERROR) return r;
        {
            std::lock_guard guard(openLock_);
            // The device is erased before it is deleted, so a Find on this handle returns null
            // from now on, on any thread.
            open_.erase(d);
        }
        delete d;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInGetErrorTextA(MMRESULT code, char* text, uint32_t cch) override
    {
        return alsa::ErrorText(code, text, cch);
    }

    uint32_t waveOutGetNumDevs() override
    {
        // The output list is refreshed on each count, just like the capture list in devices_.
        outDevices_ = alsa::ListPcmDevices(SND_PCM_STREAM_PLAYBACK);
        return static_cast<uint32_t>(outDevices_.size());
    }

    MMRESULT waveOutOpen(HWAVEOUT* phwo, int32_t id, const WAVEFORMATEX* pwfx, MessageWindow* target, uintptr_t,
                         uint32_t flags) override
    {
        if (!phwo) return MMSYSERR_INVALPARAM;
        if ((flags & CALLBACK_FUNCTION) != CALLBACK_WINDOW || !target) return MMSYSERR_INVALFLAG;
        if (!alsa::ValidFormat(pwfx)) return WAVERR_BADFORMAT;
        const alsa::PcmDevice* device = Lookup(outDevices_, SND_PCM_STREAM_PLAYBACK, id);
        if (!device) return MMSYSERR_BADDEVICEID;
        alsa::Output* d = nullptr;
        const MMRESULT r = alsa::Output::Open(device->name, *pwfx, target, &d);
        if (r != MMSYSERR_NOERROR) return r;
        // outputs_ is changed and searched without a lock, unlike open_; only the owner's thread
        // uses it.
        outputs_.insert(d);
        *phwo = d;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh) override
    {
        return FindOutput(hwo) ? PrepareHeader(pwh, cbwh) : MMSYSERR_INVALHANDLE;
    }

    MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh) override
    {
        return FindOutput(hwo) ? UnprepareHeader(pwh, cbwh) : MMSYSERR_INVALHANDLE;
    }

    MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh) override
    {
        alsa::Output* d = FindOutput(hwo);
        if (!d) return MMSYSERR_INVALHANDLE;
        if (const MMRESULT r = CheckHeaderToQueue(pwh, cbwh, d->FrameBytes())) return r;
        // Like input, the header is checked against the frame size before it is queued.
        return d->Write(pwh);
    }

    MMRESULT waveOutReset(HWAVEOUT hwo) override
    {
        alsa::Output* d = FindOutput(hwo);
        return d ? d->Reset() : MMSYSERR_INVALHANDLE;
    }

    MMRESULT waveOutClose(HWAVEOUT hwo) override
    {
        alsa::Output* d = FindOutput(hwo);
        if (!d) return MMSYSERR_INVALHANDLE;
        // A failed Close leaves the output open and in outputs_.
        if (const MMRESULT r = d->Close(); r != MMSYSERR_NOERROR) return r;
        outputs_.erase(d);
        delete d;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveOutGetErrorTextA(MMRESULT code, char* text, uint32_t cch) override
    {
        return alsa::ErrorText(code, text, cch);
    }

    uint32_t mixerGetNumDevs() override
    {
        // Unlike the wave lists, the mixer list is filled only here. Until mixerGetNumDevs has
        // run, mixerGetDevCapsA and mixerOpen see an empty list and return MMSYSERR_BADDEVICEID.
        mixerDevices_ = alsa::ListMixerDevices();
        return static_cast<uint32_t>(mixerDevices_.size());
    }

    MMRESULT mixerGetDevCapsA(uint32_t id, MIXERCAPSA* caps, uint32_t size) override
    {
        // The size must match the structure exactly; a larger or smaller one is rejected.
        if (!caps || size != sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
        if (id >= mixerDevices_.size()) return MMSYSERR_BADDEVICEID;
        return alsa::MixerCaps(mixerDevices_[id], caps);
    }

    MMRESULT mixerOpen(HMIXER* phmx, uint32_t id, MessageWindow* target, uintptr_t, uint32_t flags) override
    {
        if (!phmx) return MMSYSERR_INVALPARAM;
        if ((flags & CALLBACK_FUNCTION) != CALLBACK_WINDOW || !target) return MMSYSERR_INVALFLAG;
        if (id >= mixerDevices_.size()) return MMSYSERR_BADDEVICEID;
        alsa::Mixer* m = nullptr;
        if (const MMRESULT r = alsa::Mixer::Open(mixerDevices_[id], target, &m); r != MMSYSERR_NOERROR) return r;
        mixers_.insert(m);
        *phmx = m;
        return MMSYSERR_NOERROR;
    }

    MMRESULT mixerGetLineInfoA(HMIXER hmx, MIXERLINEA* line, uint32_t flags) override
    {
        alsa::Mixer* m = FindMixer(hmx);
        return m ? m->LineInfo(line, flags) : MMSYSERR_INVALHANDLE;
    }

    MMRESULT mixerGetLineControlsA(HMIXER hmx, MIXERLINECONTROLSA* request, uint32_t flags) override
    {
        alsa::Mixer* m = FindMixer(hmx);
        if (!m) return MMSYSERR_INVALHANDLE;
        // Only the request for all of a line's controls is served; any other flag is refused
        // before the mixer is asked.
        if (flags != MIXER_GETLINECONTROLSF_ALL) return MMSYSERR_INVALFLAG;
        return m->LineControls(request);
    }

    MMRESULT mixerGetControlDetailsA(HMIXER hmx, MIXERCONTROLDETAILS* request, uint32_t flags) override
    {
        alsa::Mixer* m = FindMixer(hmx);
        if (!m) return MMSYSERR_INVALHANDLE;
        // Only value requests reach the mixer.
        if (flags != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
        return m->ControlDetails(request);
    }

    MMRESULT mixerClose(HMIXER hmx) override
    {
        alsa::Mixer* m = FindMixer(hmx);
        if (!m) return MMSYSERR_INVALHANDLE;
        // Mixers have no Close step: they are unregistered and deleted at once.
        mixers_.erase(m);
        delete m;
        return MMSYSERR_NOERROR;
    }

private:
    // Device `id` of a list (listed now if it never was); WAVE_MAPPER is 0.
    static const alsa::PcmDevice* Lookup(std::vector<alsa::PcmDevice>& list, snd_pcm_stream_t direction, int32_t id)
    {
        // The list is made lazily, so an open works without a prior count, but an empty result is
        // listed again on every lookup.
        if (list.empty()) list = alsa::ListPcmDevices(direction);
        // WAVE_MAPPER picks the first listed device.
        if (id == WAVE_MAPPER) id = 0;
        // With three devices, an id of 2 gives &list[2], while 3 or any negative id other than
        // WAVE_MAPPER gives null.
        return id >= 0 && id < static_cast<int32_t>(list.size()) ? &list[static_cast<size_t>(id)] : nullptr;
    }
    // Also on a device's service thread, which gives headers back from its callback.
    alsa::Input* Find(HWAVEIN hwi)
    {
        // The lock is needed because a device's callback can reach this on its service thread
        // while the owner opens or closes devices. contains only compares the pointer value, so
        // the handle is never dereferenced unless it is registered.
        std::lock_guard guard(openLock_);
        return open_.contains(hwi) ? static_cast<alsa::Input*>(hwi) : nullptr;
    }
    alsa::Output* FindOutput(HWAVEOUT hwo)
    {
        // This has no lock, so it relies on outputs_ being used only on the owner's thread.
        return outputs_.contains(hwo) ? static_cast<alsa::Output*>(hwo) : nullptr;
    }
    alsa::Mixer* FindMixer(HMIXER hmx)
    {
        return mixers_.contains(hmx) ? static_cast<alsa::Mixer*>(hmx) : nullptr;
    }

    // Each list is the last one read; the ids the caller passes are indexes into these.
    std::vector<alsa::PcmDevice> devices_, outDevices_;
    std::vector<std::string> mixerDevices_;
    std::mutex openLock_;   // guards open_
    std::set<WaveInDevice*> open_;
    // outputs_ and mixers_ own their devices: each is deleted on close or by the destructor.
    std::set<WaveOutDevice*> outputs_;
    std::set<MixerDevice*> mixers_;
};

} // namespace

// Building the service already installs the quiet ALSA error handler.
std::unique_ptr<WaveService> MakeAlsaWaveService()
{
    return std::make_unique<AlsaWaveService>();
}

} // namespace korvane
