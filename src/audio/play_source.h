#pragma once
// What the player plays from: a WAV file's data chunk in the file's own
// format, or raw PCM taken as it is, in the player's format.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "audio/audio_settings.h"

namespace korvane {

struct PlaySource {
    std::unique_ptr<std::istream> stream;   // the sound alone, position 0 at its first byte
    bool hasFormat = false;                 // a WAV file: the format below applies
    TChannels channels = Mono;
    TBPS bits = _8;
    uint16_t sampleRate = 0;
};

// Takes `in` apart. False, with a one-line reason in `error`, for a WAV file
// that is damaged or holds a format the player cannot play (only PCM, 1 or 2
// channels, 8 or 16 bits, up to 65535 Hz).
bool OpenPlaySource(std::unique_ptr<std::istream> in, PlaySource& out, std::string& error);

} // namespace korvane
