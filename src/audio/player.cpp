#include "audio/player.h"

#include "audio/audio.h"

namespace korvane {

TPlayer::TPlayer(TAudio* owner) : TAudioSettings(owner) {}

TPlayer::~TPlayer()
{
    delete RefillWindow;
    delete CloseWindow;
}

void TPlayer::StopPlaying()
{
    // Nothing opens the output device yet, so the player is always closed.
    if (!DeviceOpen) OwnerAudio->LastError = "Player already closed";
}

} // namespace korvane
