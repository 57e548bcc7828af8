#pragma once
// The mixer side of the ALSA backend. Mixer n is sound card n; a machine
// without a card offers its "default" control device instead when that opens
// (PulseAudio's control plugin, for one). Each mixer has two destinations,
// playback (speakers) and capture; their source lines are the card's simple
// mixer elements with a volume or a switch on that side, each with a volume
// control and a mute control (the switch), and no peak meters, which ALSA
// does not have. A service thread of each open mixer waits for ALSA's events
// and reports every control whose value changed. Internal to the platform
// layer; members are called on the owner's thread.
#include <alsa/asoundlib.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_backend.h"

namespace korvane::alsa {

std::vector<std::string> ListMixerDevices();
MMRESULT MixerCaps(const std::string& ctlName, MIXERCAPSA* caps);

class Mixer final : public backend::MixerDevice {
public:
    static MMRESULT Open(const std::string& ctlName, backend::MixerEvents& events,
                         std::unique_ptr<backend::MixerDevice>& out);
    ~Mixer() override;

    MMRESULT LineInfo(MIXERLINEA& line, uint32_t flags) override;
    MMRESULT LineControls(MIXERLINECONTROLSA& request) override;
    MMRESULT ControlDetails(MIXERCONTROLDETAILS& request) override;

    // Control identifiers: element e, side (0 playback, 1 capture), kind (0
    // volume, 1 mute), never 0 and stable while the mixer is open.
    static uint32_t ControlID(size_t e, int side, int kind) { return static_cast<uint32_t>(((e + 1) << 2) | (side << 1) | kind); }

private:
    struct Element {
        snd_mixer_elem_t* elem = nullptr;
        std::string name;
        bool volume[2] = {};
        bool mute[2] = {};
        bool mono[2] = {};
        // Last values reported, to tell which control an event changed.
        std::array<uint32_t, 2> lastVolume[2] = {};
        bool lastMuted[2] = {};
    };

    explicit Mixer(backend::MixerEvents& events) : events_(events) {}
    void Run();
    static int OnElementEvent(snd_mixer_elem_t* elem, unsigned int mask);
    // With lock_ held.
    std::array<uint32_t, 2> ReadVolume(const Element& e, int side) const;
    bool ReadMuted(const Element& e, int side) const;
    const Element* SourceOf(uint32_t dest, uint32_t source) const;

    snd_mixer_t* mixer_ = nullptr;
    backend::MixerEvents& events_;
    int wakeFd_ = -1;
    std::thread thread_;
    bool closing_ = false;   // guarded by lock_

    std::mutex lock_;   // ALSA's mixer handle is not safe across threads
    std::vector<Element> elements_;
    std::vector<size_t> sources_[2];   // element numbers per destination
};

} // namespace korvane::alsa
