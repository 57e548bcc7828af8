/*
 * Reads one mixer device's structure into a linked list of TMixDetails records: a head record for
 * the mixer itself, then each destination line followed by its source lines, each with the IDs and
 * current values of its volume, mute and peak-meter controls. OpenMixer drives the walk, calling
 * AddLine per line, which uses Append to keep the list in order through the tail pointer last_.
 * The mixer handle sends its notices to MixerWindow, whose messages reach WindowProc and then
 * OnMixerChange. CloseMixer releases the handle and the list, and OpenMixer calls it first.
 */
#include "audio/mixer_settings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/audio.h"

namespace korvane {

TMixerSettings::TMixerSettings(TAudio* owner) : OwnerAudio(owner)
{
    // OpenMixer passes this window with CALLBACK_WINDOW, so the mixer's notifications arrive here
    // and are handed to WindowProc.
    MixerWindow = new MessageWindow([this](uint32_t msg, uintptr_t w, intptr_t l) { WindowProc(msg, w, l); });
}

TMixerSettings::~TMixerSettings()
{
    // The handle is closed while the window that receives its notices still exists.
    CloseMixer();
    delete MixerWindow;
}

void TMixerSettings::CloseMixer()
{
    if (MixerHandle) OwnerAudio->Service().mixerClose(MixerHandle);
    MixerHandle = nullptr;
    // One record at a time, not by recursion down the chain.
    while (Details) Details = std::move(Details->Next);
    // last_ pointed into the list just freed, so clearing it makes the next Append start a new
    // head.
    last_ = nullptr;
}

TMixDetails* TMixerSettings::Append(std::unique_ptr<TMixDetails> record)
{
    TMixDetails* raw = record.get();
    (last_ ? last_->Next : Details) = std::move(record);
    last_ = raw;
    return raw;
}

bool TMixerSettings::OpenMixer(uint32_t MixerID)
{
    CloseMixer();
    WaveService& service = OwnerAudio->Service();
    // With no mixer devices nothing is opened and the list stays empty.
    if (service.mixerGetNumDevs() == 0) return false;
    MIXERCAPSA caps{};
    service.mixerGetDevCapsA(MixerID, &caps, sizeof caps);
    if (service.mixerOpen(&MixerHandle, MixerID, MixerWindow, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
        MixerHandle = nullptr;
        return false;
    }
    auto head = std::make_unique<TMixDetails>();
    // The head record stands for the mixer as a whole and has no line of its own.
    head->Destination = 0xFFFF;
    head->Source = 0xFFFF;
    head->Name = std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
    Append(std::move(head));

    bool result = false;
    // result becomes true only after a destination and all its sources have been read; a mixer
    // reporting zero destinations stays open but returns false, and any failed line query returns
    // false at once.
    for (uint32_t d = 0; d < caps.cDestinations; ++d) {
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwDestination = d;
        if (service.mixerGetLineInfoA(MixerHandle, &line, MIXER_GETLINEINFOF_DESTINATION) != MMSYSERR_NOERROR)
            return false;
        // Each source takes the speakers flag of the destination it feeds.
        const bool speakers = line.dwComponentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        AddLine(line, speakers);
        const uint32_t sources = line.cConnections;
        for (uint32_t j = 0; j < sources; ++j) {
            MIXERLINEA source{};
            source.cbStruct = sizeof source;
            source.dwDestination = d;
            source.dwSource = j;
            if (service.mixerGetLineInfoA(MixerHandle, &source, MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
                return false;
            AddLine(source, speakers);
        }
        result = true;
    }
    return result;
}

bool TMixerSettings::AddLine(const MIXERLINEA& Line, bool OnSpeakers)
{
    auto record = std::make_unique<TMixDetails>();
    record->Destination = static_cast<uint16_t>(Line.dwDestination);
    // A destination's record gets Source 0, since the previous record belongs to another
    // destination or is the head; each of its sources then gets one more than the record before.
    // Example: destination 1 with two sources gives (1,0), (1,1), (1,2).
    record->Source = last_ && last_->Destination == record->Destination ? static_cast<uint16_t>(last_->Source + 1) : 0;
    record->Name = std::string(Line.szName, strnlen(Line.szName, sizeof Line.szName));
    record->OnSpeakers = OnSpeakers;
    // 0x80 (no mute control) is set until a mute control is found and clears it.
    record->Flags = 0x80;
    TMixDetails& r = *Append(std::move(record));
    // A line without controls keeps its record, with every control ID left at kNoControl.
    if (Line.cControls == 0) return true;

    WaveService& service = OwnerAudio->Service();
    std::vector<MIXERCONTROLA> controls(Line.cControls);
    MIXERLINECONTROLSA request{};
    request.cbStruct = sizeof request;
    request.dwLineID = Line.dwLineID;
    request.cControls = Line.cControls;
    request.cbmxctrl = sizeof(MIXERCONTROLA);
    request.pamxctrl = controls.data();
    if (service.mixerGetLineControlsA(MixerHandle, &request, MIXER_GETLINECONTROLSF_ALL) != MMSYSERR_NOERROR)
        return false;

    // At least one slot, so a one-channel read always has somewhere to land.
    std::vector<uint32_t> values(std::max<uint32_t>(Line.cChannels, 1));
    auto read = [&](const MIXERCONTROLA& c, uint32_t channels) {
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = c.dwControlID;
        details.cChannels = channels;
        details.cbDetails = sizeof(uint32_t);
        details.paDetails = values.data();
        // Zeroed before each read, so a value the call does not fill reads as 0.
        std::fill(values.begin(), values.end(), 0);
        return service.mixerGetControlDetailsA(MixerHandle, &details, MIXER_GETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR;
    };
    for (const MIXERCONTROLA& c : controls) {
        switch (c.dwControlType) {
        case MIXERCONTROL_CONTROLTYPE_VOLUME:
            // A failed read skips the control; values[1] is read only when the line has more than
            // one channel.
            if (!read(c, Line.cChannels)) break;
            r.VolumeID = c.dwControlID;
            r.VolumeLeft = static_cast<uint16_t>(values[0]);
            if (Line.cChannels == 1) {
                r.UniformVolume = true;
                r.Flags = static_cast<uint16_t>(r.Flags + 0x40);
            } else {
                r.VolumeRight = static_cast<uint16_t>(values[1]);
            }
            r.HasControls = true;
            break;
        case MIXERCONTROL_CONTROLTYPE_MUTE:
            // Mute is read as one channel, and only the first mute control that reads successfully
            // is kept.
            if (!read(c, 1) || r.MuteID != kNoControl) break;
            r.MuteID = c.dwControlID;
            r.Muted = values[0] != 0;
            r.HasControls = true;
            r.Flags &= 0x7F;
            break;
        case MIXERCONTROL_CONTROLTYPE_PEAKMETER:
            if (!read(c, Line.cChannels)) break;
            r.MeterID = c.dwControlID;
            // Only the meter's ID and channel count are kept, not its reading.
            r.MeterChannels = Line.cChannels == 1 ? 1 : 2;
            break;
        default:
            break;
        }
    }
    return true;
}

void TMixerSettings::WindowProc(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    // Only control changes are handled, and only while a handler is set.
    if (msg != MM_MIXM_CONTROL_CHANGE || !OwnerAudio->OnMixerChange) return;
    const TNotifyMixerChange handler = OwnerAudio->OnMixerChange;   // a copy: the handler may replace itself
    // The first call passes the raw message parameters cut to 16 bits; the list is then searched
    // for the record owning that control ID, which is reported by its own destination and source,
    // while a meter or unknown ID gets only the first call.
    handler(this, static_cast<uint16_t>(wParam), static_cast<uint16_t>(lParam));
    if (lParam < 0) return;
    const auto id = static_cast<uint64_t>(lParam);
    for (const TMixDetails* r = Details.get(); r; r = r->Next.get()) {
        if (r->VolumeID == id || r->MuteID == id) {
            handler(this, r->Destination, r->Source);
            return;
        }
    }
}

} // namespace korvane
