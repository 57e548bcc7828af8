/*
 * Exposes each sound card's ALSA simple-mixer elements as a mixer of two destinations, playback
 * and capture, where each element with a volume or switch on a side becomes a source line of that
 * destination with a volume and/or mute control. Open loads the elements and starts a service
 * thread that polls the mixer's descriptors and a wake fd; value events reach OnElementEvent,
 * which reports the controls whose reading changed. LineInfo, LineControls and ControlDetails
 * answer from elements_ and sources_ under lock_, the lock the service thread holds while handling
 * events.
 */
#include "platform/alsa_mixer.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/alsa_common.h"

namespace korvane::alsa {
namespace {

// Destination line IDs have these high bits set with the destination below; a source line ID is
// the destination shifted up 16 bits over the source index, so capture source 3 is 0x00010003.
constexpr uint32_t kDestinationLine = 0xFFFF0000;
constexpr uint32_t kLineActive = 0x1;

void CopyName(char* to, size_t size, const std::string& from)
{
    // Truncates and always terminates; size must be at least 1.
    const size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

bool CanOpen(const std::string& ctlName)
{
    snd_ctl_t* ctl = nullptr;
    // Bounded by OpenWithin, so a "default" that waits on a frozen sound server fails the check
    // instead of stalling the listing.
    if (OpenWithin(&ctl, [ctlName](snd_ctl_t** c) { return snd_ctl_open(c, ctlName.c_str(), 0); },
                   [](snd_ctl_t* c) { snd_ctl_close(c); }) < 0)
        return false;
    snd_ctl_close(ctl);
    return true;
}

} // namespace

std::vector<std::string> ListMixerDevices()
{
    std::vector<std::string> list;
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) list.push_back("hw:" + std::to_string(card));
    // "default" is offered only when there is no card and it opens in time.
    if (list.empty() && CanOpen("default")) list.push_back("default");
    return list;
}

MMRESULT MixerCaps(const std::string& ctlName, MIXERCAPSA* caps)
{
    std::memset(caps, 0, sizeof *caps);
    std::string name = ctlName;
    snd_ctl_t* ctl = nullptr;
    if (const int err = snd_ctl_open(&ctl, ctlName.c_str(), 0); err < 0) return Error(err);
    snd_ctl_card_info_t* info;
    snd_ctl_card_info_alloca(&info);
    // The control name itself is kept when card info fails or gives an empty name.
    if (snd_ctl_card_info(ctl, info) == 0 && *snd_ctl_card_info_get_name(info)) name = snd_ctl_card_info_get_name(info);
    snd_ctl_close(ctl);
    CopyName(caps->szPname, sizeof caps->szPname, name);
    // Playback and capture, always both, whatever the card has.
    caps->cDestinations = 2;
    return MMSYSERR_NOERROR;
}

MMRESULT Mixer::Open(const std::string& ctlName, backend::MixerEvents& events, std::unique_ptr<backend::MixerDevice>& out)
{
    snd_mixer_t* m = nullptr;
    int err = snd_mixer_open(&m, 0);
    if (err < 0) return Error(err);
    // The || chain stops at the first failing step, so err is that step's error.
    if ((err = snd_mixer_attach(m, ctlName.c_str())) < 0 || (err = snd_mixer_selem_register(m, nullptr, nullptr)) < 0 ||
        (err = snd_mixer_load(m)) < 0) {
        snd_mixer_close(m);
        return Error(err);
    }
    const int wakeFd = MakeWakeFd();
    if (wakeFd < 0) {
        snd_mixer_close(m);
        return MMSYSERR_NOMEM;
    }
    auto* d = new Mixer(events);
    d->mixer_ = m;
    d->wakeFd_ = wakeFd;
    // Side 0 is playback and side 1 capture in every per-side array of Element.
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(m); e; e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e)) continue;
        Element el;
        el.elem = e;
        el.name = snd_mixer_selem_get_name(e);
        el.volume[0] = snd_mixer_selem_has_playback_volume(e);
        el.mute[0] = snd_mixer_selem_has_playback_switch(e);
        el.mono[0] = snd_mixer_selem_is_playback_mono(e);
        el.volume[1] = snd_mixer_selem_has_capture_volume(e);
        el.mute[1] = snd_mixer_selem_has_capture_switch(e);
        el.mono[1] = snd_mixer_selem_is_capture_mono(e);
        // The index this element will have in elements_ if kept; sources_ records it before the
        // push below.
        const size_t index = d->elements_.size();
        bool used = false;
        for (int side = 0; side < 2; ++side) {
            if (!el.volume[side] && !el.mute[side]) continue;
            used = true;
            d->sources_[side].push_back(index);
            // These readings are the baseline OnElementEvent compares against, so only later
            // changes are reported.
            el.lastVolume[side] = d->ReadVolume(el, side);
            el.lastMuted[side] = d->ReadMuted(el, side);
        }
        if (!used) continue;
        snd_mixer_elem_set_callback(e, OnElementEvent);
        // The private pointer lets the static OnElementEvent find this Mixer.
        snd_mixer_elem_set_callback_private(e, d);
        d->elements_.push_back(std::move(el));
    }
    // Started only once elements_ and sources_ are complete, so the service thread never sees them
    // grow.
    d->thread_ = std::thread([d] { d->Run(); });
    out.reset(d);
    return MMSYSERR_NOERROR;
}

Mixer::~Mixer()
{
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    Wake(wakeFd_);
    thread_.join();
    // Joined first, so no event handler is running when the mixer is closed.
    snd_mixer_close(mixer_);
    close(wakeFd_);
}

void Mixer::Run()
{
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (closing_) return;
            // Descriptors are fetched anew each round since their count may change; slot 0 is
            // always the wake fd.
            const int n = snd_mixer_poll_descriptors_count(mixer_);
            fds.resize(static_cast<size_t>(std::max(n, 0)) + 1);
            fds[0] = {wakeFd_, POLLIN, 0};
            if (n > 0) snd_mixer_poll_descriptors(mixer_, fds.data() + 1, static_cast<unsigned>(n));
        }
        poll(fds.data(), fds.size(), -1);
        if (fds[0].revents & POLLIN) {
            uint64_t drained;
            [[maybe_unused]] ssize_t r = read(wakeFd_, &drained, sizeof drained);
        }
        // Held through snd_mixer_handle_events, so element callbacks run under lock_ and cannot
        // overlap the queries.
        std::lock_guard guard(lock_);
        if (closing_) return;
        unsigned short revents = 0;
        if (fds.size() > 1 &&
            snd_mixer_poll_descriptors_revents(mixer_, fds.data() + 1, static_cast<unsigned>(fds.size() - 1), &revents) == 0 &&
            (revents & (POLLERR | POLLHUP | POLLNVAL))) {
            // The thread ends; the destructor's join still returns and no more ControlChanged is
            // sent.
            return;   // the control device is gone; no more events
        }
        snd_mixer_handle_events(mixer_);
    }
}

// Service thread, inside snd_mixer_handle_events, with lock_ held.
int Mixer::OnElementEvent(snd_mixer_elem_t* elem, unsigned int mask)
{
    // Only value changes are reported; other event kinds are ignored.
    if (!(mask & SND_CTL_EVENT_MASK_VALUE)) return 0;
    auto* self = static_cast<Mixer*>(snd_mixer_elem_get_callback_private(elem));
    // The callback gets only the ALSA element, so its index is found by a linear search.
    for (size_t i = 0; i < self->elements_.size(); ++i) {
        Element& e = self->elements_[i];
        if (e.elem != elem) continue;
        for (int side = 0; side < 2; ++side) {
            if (e.volume[side]) {
                const auto now = self->ReadVolume(e, side);
                // Reported only when the scaled reading differs from the last, so repeated events
                // with the same value stay silent.
                if (now != e.lastVolume[side]) {
                    e.lastVolume[side] = now;
                    self->events_.ControlChanged(ControlID(i, side, 0));
                }
            }
            if (e.mute[side]) {
                const bool now = self->ReadMuted(e, side);
                if (now != e.lastMuted[side]) {
                    e.lastMuted[side] = now;
                    self->events_.ControlChanged(ControlID(i, side, 1));
                }
            }
        }
    }
    return 0;
}

std::array<uint32_t, 2> Mixer::ReadVolume(const Element& e, int side) const
{
    std::array<uint32_t, 2> out{};
    if (!e.volume[side]) return out;
    long lo = 0, hi = 0;
    const bool playback = side == 0;
    (playback ? snd_mixer_selem_get_playback_volume_range : snd_mixer_selem_get_capture_volume_range)(e.elem, &lo, &hi);
    const snd_mixer_selem_channel_id_t channels[2] = {SND_MIXER_SCHN_FRONT_LEFT,
                                                      e.mono[side] ? SND_MIXER_SCHN_MONO : SND_MIXER_SCHN_FRONT_RIGHT};
    for (int c = 0; c < 2; ++c) {
        long v = lo;
        (playback ? snd_mixer_selem_get_playback_volume : snd_mixer_selem_get_capture_volume)(e.elem, channels[c], &v);
        // ALSA's range, whatever it is, onto the 0 to 65535 of a volume control.
        out[static_cast<size_t>(c)] = hi > lo ? static_cast<uint32_t>(((v - lo) * 65535 + (hi - lo) / 2) / (hi - lo)) : 0;
    }
    return out;
}

bool Mixer::ReadMuted(const Element& e, int side) const
{
    if (!e.mute[side]) return false;
    int on = 1;
    (side == 0 ? snd_mixer_selem_get_playback_switch : snd_mixer_selem_get_capture_switch)(e.elem, SND_MIXER_SCHN_FRONT_LEFT, &on);
    // A switch of 1 means on, that is unmuted; only the left channel is read.
    return on == 0;
}

const Mixer::Element* Mixer::SourceOf(uint32_t dest, uint32_t source) const
{
    // `source` indexes the destination's list in sources_, which in turn holds indexes into
    // elements_.
    if (dest > 1 || source >= sources_[dest].size()) return nullptr;
    return &elements_[sources_[dest][source]];
}

MMRESULT Mixer::LineInfo(MIXERLINEA& request, uint32_t flags)
{
    MIXERLINEA* line = &request;
    const uint32_t d = line->dwDestination, j = line->dwSource;
    if (d > 1) return MIXERR_INVALLINE;
    std::lock_guard guard(lock_);
    const Element* e = nullptr;
    // Only MIXER_GETLINEINFOF_SOURCE asks for a source line; any other flags get the destination
    // line.
    if (flags == MIXER_GETLINEINFOF_SOURCE && !(e = SourceOf(d, j))) return MIXERR_INVALLINE;
    // cbStruct is saved across the memset so the caller's size survives.
    const uint32_t size = line->cbStruct;
    std::memset(line, 0, sizeof *line);
    line->cbStruct = size;
    line->dwDestination = d;
    line->fdwLine = kLineActive;
    if (!e) {
        line->dwLineID = kDestinationLine | d;
        line->dwComponentType = d == 0 ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        line->cChannels = 2;
        // A destination's connections are its source elements; its own cControls stays 0.
        line->cConnections = static_cast<uint32_t>(sources_[d].size());
        CopyName(line->szName, sizeof line->szName, d == 0 ? "Playback" : "Capture");
    } else {
        line->dwSource = j;
        line->dwLineID = (d << 16) | j;
        line->dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
        line->cChannels = e->mono[d] ? 1 : 2;
        line->cControls = (e->volume[d] ? 1 : 0) + (e->mute[d] ? 1 : 0);
        CopyName(line->szName, sizeof line->szName, e->name);
    }
    CopyName(line->szShortName, sizeof line->szShortName, line->szName);
    return MMSYSERR_NOERROR;
}

MMRESULT Mixer::LineControls(MIXERLINECONTROLSA& asked)
{
    MIXERLINECONTROLSA* request = &asked;
    std::lock_guard guard(lock_);
    const uint32_t id = request->dwLineID;
    if ((id & kDestinationLine) == kDestinationLine) {
        if ((id & 0xFFFF) > 1) return MIXERR_INVALLINE;
        // Destination lines own no controls, so only a request for zero succeeds.
        return request->cControls == 0 ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
    }
    const uint32_t d = id >> 16, j = id & 0xFFFF;
    const Element* e = SourceOf(d, j);
    if (!e) return MIXERR_INVALLINE;
    const uint32_t count = (e->volume[d] ? 1 : 0) + (e->mute[d] ? 1 : 0);
    // The caller must ask for exactly this line's controls, and pamxctrl must hold that many
    // entries.
    if (request->cControls != count) return MMSYSERR_INVALPARAM;
    // Controls are numbered by element index, not source position, matching the IDs OnElementEvent
    // reports.
    const size_t index = static_cast<size_t>(e - elements_.data());
    MIXERCONTROLA* c = request->pamxctrl;
    for (int kind = 0; kind < 2; ++kind) {
        if (!(kind == 0 ? e->volume[d] : e->mute[d])) continue;
        std::memset(c, 0, sizeof *c);
        c->cbStruct = sizeof *c;
        c->dwControlID = ControlID(index, static_cast<int>(d), kind);
        c->dwControlType = kind == 0 ? MIXERCONTROL_CONTROLTYPE_VOLUME : MIXERCONTROL_CONTROLTYPE_MUTE;
        // Mute reads only the left channel, so it is uniform like any mono control.
        c->fdwControl = e->mono[d] || kind == 1 ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
        c->Bounds.dwMaximum = kind == 0 ? 65535 : 1;
        c->Metrics.cSteps = kind == 0 ? 65536 : 2;
        const std::string name = e->name + (kind == 0 ? " Volume" : " Mute");
        CopyName(c->szName, sizeof c->szName, name);
        CopyName(c->szShortName, sizeof c->szShortName, name);
        ++c;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT Mixer::ControlDetails(MIXERCONTROLDETAILS& asked)
{
    MIXERCONTROLDETAILS* request = &asked;
    const uint32_t id = request->dwControlID;
    // A control ID is read as ((element index + 1) << 2) | (side << 1) | kind: 13 is element 2,
    // playback, mute; IDs below 4 name no element.
    const size_t index = (id >> 2) - 1;
    const int side = (id >> 1) & 1, kind = id & 1;
    std::lock_guard guard(lock_);
    if (id < 4 || index >= elements_.size() || !(kind == 0 ? elements_[index].volume[side] : elements_[index].mute[side]))
        return MIXERR_INVALCONTROL;
    const Element& e = elements_[index];
    // paDetails must hold cChannels values; a mute writes 1 for muted and 0 otherwise.
    auto* values = static_cast<uint32_t*>(request->paDetails);
    if (kind == 1) {
        for (uint32_t c = 0; c < request->cChannels; ++c) values[c] = ReadMuted(e, side) ? 1 : 0;
    } else {
        const auto v = ReadVolume(e, side);
        // Channel 0 gets the left value; channel 1 and any beyond get the second value.
        for (uint32_t c = 0; c < request->cChannels; ++c) values[c] = v[std::min<uint32_t>(c, 1)];
    }
    return MMSYSERR_NOERROR;
}

} // namespace korvane::alsa
