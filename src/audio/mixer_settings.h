#pragma once
// The mixer side of TAudio: opens the mixer chosen by MixerDeviceID, walks
// its destination lines and their source lines, and keeps one record per line
// with the identifiers and values of its volume, mute and peak-meter
// controls; reports the mixer's control changes through OnMixerChange. Main
// thread only. It sets no LastError: failures show as MixerAvailable False
// and as a shorter list.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "platform/wave_service.h"

namespace korvane {

class TAudio;
class TMixerSettings;

inline constexpr uint32_t kNoControl = 0xFFFF;

struct TMixDetails {
    uint16_t Destination = 0;
    uint16_t Source = 0;
    std::string Name;
    uint32_t VolumeID = kNoControl;
    uint32_t MuteID = kNoControl;
    uint32_t MeterID = kNoControl;
    uint16_t VolumeLeft = 0;
    uint16_t VolumeRight = 0;
    uint16_t MeterChannels = 0;
    uint16_t Flags = 0;        // 0x80: no mute control; 0x40: a one-channel volume
    bool Muted = false;
    bool UniformVolume = false;
    bool OnSpeakers = false;   // the line is, or feeds, the speakers
    bool HasControls = false;
    std::unique_ptr<TMixDetails> Next;
};

using TNotifyMixerChange = std::function<void(TMixerSettings* Sender, uint16_t Destination, uint16_t Source)>;

class TMixerSettings {
public:
    explicit TMixerSettings(TAudio* owner);
    ~TMixerSettings();
    TMixerSettings(const TMixerSettings&) = delete;
    TMixerSettings& operator=(const TMixerSettings&) = delete;

    TAudio* const OwnerAudio;
    HMIXER MixerHandle = nullptr;
    std::unique_ptr<TMixDetails> Details;   // the mixer's own record first, then one per line
    MessageWindow* MixerWindow = nullptr;
    std::vector<std::string> LineNames;     // kept for callers; nothing here fills it

    // Closes the open mixer, opens mixer MixerID and builds the list; true
    // once every destination and its sources have been read.
    bool OpenMixer(uint32_t MixerID);
    // Appends the record of one line and reads its controls.
    bool AddLine(const MIXERLINEA& Line, bool OnSpeakers);
    // Closes the mixer and releases the list.
    void CloseMixer();

private:
    void WindowProc(uint32_t msg, uintptr_t wParam, intptr_t lParam);
    TMixDetails* Append(std::unique_ptr<TMixDetails> record);
    TMixDetails* last_ = nullptr;
};

} // namespace korvane
