// The ALSA backends: capture and playback PCMs by the names ALSA's hints
// list (capture also the sound server's sources, through ALSA's pulse
// plugin), and the mixers of the sound cards. The devices themselves are in
// alsa_input, alsa_output and alsa_mixer.
#include <algorithm>
#include <functional>
#include <mutex>

#include "platform/alsa_common.h"
#include "platform/alsa_input.h"
#include "platform/alsa_mixer.h"
#include "platform/alsa_output.h"
#include "platform/pulse_sources.h"

namespace korvane {
namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::vector<backend::DeviceInfo> List(snd_pcm_stream_t direction)
{
    std::vector<backend::DeviceInfo> out;
    for (alsa::PcmDevice& d : alsa::ListPcmDevices(direction)) out.push_back({std::move(d.name), std::move(d.description)});
    return out;
}

std::string Text(MMRESULT code)
{
    char text[256] = {};
    return alsa::ErrorText(code, text, sizeof text) == MMSYSERR_NOERROR ? text : "";
}

// Capture or playback: the PCMs ALSA lists for that direction.
template <class Backend, class Device, snd_pcm_stream_t Direction>
class AlsaPcms final : public Backend {
public:
    AlsaPcms() { snd_lib_error_set_handler(QuietAlsa); }
    std::vector<backend::DeviceInfo> List() override { return korvane::List(Direction); }
    MMRESULT Open(const backend::DeviceInfo& device, const backend::Format& format,
                  typename Backend::DeviceEvents& events, std::unique_ptr<typename Backend::OpenDevice>& out) override
    {
        return Device::Open(device.name, format, events, out);
    }
    std::string ErrorText(MMRESULT code) override { return Text(code); }
};

// Capture: ALSA's PCMs as numbers 0 to 8, then the sound server's sources
// from 9 on. Each source keeps the number it first got while the program
// runs (a gap while it is gone), so that a number chosen stays the device
// meant; ALSA's PCMs past the ninth entry give way to them.
class AlsaCapture final : public backend::CaptureBackend {
public:
    static constexpr size_t kFirstSource = 9;
    // The first list waits this long at most for the server's sources.
    static constexpr int kFirstListMs = 1000;

    AlsaCapture() { snd_lib_error_set_handler(QuietAlsa); }
    std::vector<backend::DeviceInfo> List() override
    {
        std::vector<backend::DeviceInfo> out = korvane::List(SND_PCM_STREAM_CAPTURE);
        const std::vector<PulseSource> sources = sources_.List(listed_ ? 0 : kFirstListMs);
        listed_ = true;
        for (const PulseSource& s : sources)
            if (std::find(slots_.begin(), slots_.end(), s.name) == slots_.end()) slots_.push_back(s.name);
        if (slots_.empty()) return out;
        out.resize(kFirstSource);
        for (const std::string& name : slots_) {
            const auto s = std::find_if(sources.begin(), sources.end(), [&](const PulseSource& p) { return p.name == name; });
            out.push_back(s == sources.end() ? backend::DeviceInfo{} : backend::DeviceInfo{s->name, s->description, true});
        }
        return out;
    }
    void WatchDevices(std::function<void()> changed) override
    {
        std::lock_guard guard(watchLock_);
        watch_ = std::move(changed);
    }
    MMRESULT Open(const backend::DeviceInfo& device, const backend::Format& format, backend::CaptureEvents& events,
                  std::unique_ptr<backend::CaptureDevice>& out) override
    {
        if (!device.serverSource) return alsa::Input::Open(device.name, format, events, out);
        // The pulse plugin says only "Input/output error" when the source goes.
        return alsa::Input::Open(alsa::kPulseSourcePcm, format, events, out, alsa::PulseSourceDefinition(device.name),
                                 alsa::kSourceGone);
    }
    std::string ErrorText(MMRESULT code) override { return Text(code); }

private:
    // libpulse's thread.
    void SourcesChanged()
    {
        std::lock_guard guard(watchLock_);
        if (watch_) watch_();
    }

    std::mutex watchLock_;   // guards watch_
    std::function<void()> watch_;
    std::vector<std::string> slots_;   // source names by number, from kFirstSource on
    bool listed_ = false;
    PulseSources sources_{[this] { SourcesChanged(); }};   // last: its thread ends before the rest goes
};

class AlsaMixers final : public backend::MixerBackend {
public:
    uint32_t Count() override
    {
        names_ = alsa::ListMixerDevices();
        return static_cast<uint32_t>(names_.size());
    }
    MMRESULT Caps(uint32_t id, MIXERCAPSA& caps) override { return alsa::MixerCaps(names_.at(id), &caps); }
    MMRESULT Open(uint32_t id, backend::MixerEvents& events, std::unique_ptr<backend::MixerDevice>& out) override
    {
        return alsa::Mixer::Open(names_.at(id), events, out);
    }
    std::string ErrorText(MMRESULT code) override { return Text(code); }

private:
    std::vector<std::string> names_;   // as last counted
};

} // namespace

std::unique_ptr<backend::CaptureBackend> MakeAlsaCapture()
{
    return std::make_unique<AlsaCapture>();
}

std::unique_ptr<backend::PlaybackBackend> MakeAlsaPlayback()
{
    return std::make_unique<AlsaPcms<backend::PlaybackBackend, alsa::Output, SND_PCM_STREAM_PLAYBACK>>();
}

std::unique_ptr<backend::MixerBackend> MakeAlsaMixers()
{
    return std::make_unique<AlsaMixers>();
}

} // namespace korvane
