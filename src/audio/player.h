#pragma once
// The playing side of TAudio. The program never plays; this holds what the
// component's construction and destruction need of it.
#include "audio/audio_settings.h"
#include "platform/message_window.h"

namespace korvane {

class TPlayer : public TAudioSettings {
public:
    explicit TPlayer(TAudio* owner);
    ~TPlayer();

    bool RestoreSettings = false;
    MessageWindow* RefillWindow = nullptr;
    MessageWindow* CloseWindow = nullptr;

    // Stops playback; on a player that is not open it only leaves
    // "Player already closed" in LastError.
    void StopPlaying();
};

} // namespace korvane
