#pragma once
// The playing side of TAudio: keeps up to four output buffers queued on the
// output device, refilling each returned one with the next block of the
// source stream, repeating the stream Loops more times, and closes the device
// when playback ends or is stopped. Everything here runs on the main thread:
// the device's notifications reach the component's MessageWindow, and the
// refill and close requests go through the player's own two windows.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>

#include "audio/audio_settings.h"
#include "platform/message_window.h"

namespace korvane {

class TPlayer;
using TNotifyPlayedEvent = std::function<void(TPlayer* Sender)>;

class TPlayer : public TAudioSettings {
public:
    explicit TPlayer(TAudio* owner);
    ~TPlayer();

    HWAVEOUT DeviceHandle = nullptr;
    uint16_t Loops = 0;
    int32_t ReadPosition = 0;
    std::unique_ptr<std::istream> SourceStream;
    bool RestoreSettings = false;
    TChannels SavedChannels = Mono;
    TBPS SavedBitsPerSample = _8;
    uint16_t SavedSampleRate = 0;
    bool EndSignalled = false;
    MessageWindow* RefillWindow = nullptr;
    MessageWindow* CloseWindow = nullptr;

    // Opens the output device and starts playing `source`: a WAV file (its
    // data, in its format, which the player takes on until the device closes)
    // or raw PCM in the player's format; played once and then `loops` more
    // times. When playback ends, or after StopPlaying, the device closes and
    // OnPlayed is called. False, with LastError, when it cannot start.
    bool StartPlaying(std::unique_ptr<std::istream> source, uint16_t loops = 0);
    // This side's format and buffer length, for raw streams; refused, with
    // LastError, while the device is open.
    bool SetPlayFormat(TChannels c, TBPS bits, uint16_t rate, uint16_t noSamples);
    // Drops the source stream and resets the device; on a player that is not
    // open it only leaves "Player already closed" in LastError.
    void StopPlaying();

    // MM_WOM_DONE reached the component.
    void HandleOutputDone();
    // Reads and writes the next block; the bytes read, 0 or less when nothing
    // was written because the stream has ended.
    int32_t FillNextBuffer();
    void CloseOutput();
    // Closes an open device at once, without OnPlayed: the component is going away.
    void CloseForDestruction();

private:
    void RefillProc(uint32_t msg);
    // Asks for the close when no header is in flight and none was asked for.
    void CloseIfIdle();
    void CloseProc(uint32_t msg);
    void SetOutputError(MMRESULT code, const char* prefix);
    // Through the setters, Channels first; false, with LastError, when refused.
    bool ApplyFormat(TChannels c, uint16_t rate, TBPS bits);
};

} // namespace korvane
