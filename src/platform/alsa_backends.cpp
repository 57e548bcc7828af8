// The ALSA backends: capture from the default PCM and the sound cards'
// capture devices, playback to the PCMs ALSA's hints list, and the mixers
// of the sound cards. The devices themselves are in
// alsa_input, alsa_output and alsa_mixer.
#include "platform/alsa_common.h"
#include "platform/alsa_input.h"
#include "platform/alsa_mixer.h"
#include "platform/alsa_output.h"

namespace korvane {
namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::vector<backend::DeviceInfo> List(snd_pcm_stream_t direction)
{
    std::vector<backend::DeviceInfo> out;
    for (alsa::PcmDevice& d : direction == SND_PCM_STREAM_CAPTURE ? alsa::ListCaptureCards()
                                                                   : alsa::ListPcmDevices(direction))
        out.push_back({std::move(d.name), std::move(d.description)});
    // Capture has nine numbers; a sound server's entries come after them.
    if (direction == SND_PCM_STREAM_CAPTURE && out.size() > 9) out.resize(9);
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
    return std::make_unique<AlsaPcms<backend::CaptureBackend, alsa::Input, SND_PCM_STREAM_CAPTURE>>();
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
