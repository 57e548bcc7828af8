#pragma once
// The mixer side of TAudio: what the component's construction and destruction
// need of it.
#include <string>
#include <vector>

#include "platform/message_window.h"

namespace korvane {

class TAudio;

class TMixerSettings {
public:
    explicit TMixerSettings(TAudio* owner) : OwnerAudio(owner) {}
    ~TMixerSettings() { delete MixerWindow; }
    TMixerSettings(const TMixerSettings&) = delete;
    TMixerSettings& operator=(const TMixerSettings&) = delete;

    TAudio* const OwnerAudio;
    std::vector<std::string> LineNames;
    MessageWindow* MixerWindow = nullptr;
};

} // namespace korvane
