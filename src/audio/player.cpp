/*
 * Plays a source stream on the output device through a ring of buffers. StartPlaying opens the
 * source with OpenPlaySource, takes on a WAV file's format, opens the device and primes the ring;
 * each returned buffer reaches HandleOutputDone, which posts a refill to RefillWindow, where
 * FillNextBuffer reads and writes the next block. When the stream has ended and the ring is empty,
 * a close is posted to CloseWindow, and CloseOutput unprepares the headers, closes the device,
 * puts back any saved format and calls OnPlayed. AddIndex, DoneIndex, QueuedCount and EndSignalled
 * are the shared ring state these methods keep in step.
 */
#include "audio/player.h"

#include "audio/audio.h"
#include "audio/play_source.h"

namespace korvane {

TPlayer::TPlayer(TAudio* owner) : TAudioSettings(owner)
{
    // Refills and closes are posted to these windows instead of being done inside the device's
    // return notification.
    RefillWindow = new MessageWindow([this](uint32_t msg, uintptr_t, intptr_t) { RefillProc(msg); });
    CloseWindow = new MessageWindow([this](uint32_t msg, uintptr_t, intptr_t) { CloseProc(msg); });
}

TPlayer::~TPlayer()
{
    delete RefillWindow;
    delete CloseWindow;
}

void TPlayer::SetOutputError(MMRESULT code, const char* prefix)
{
    // true marks the error as the output side's.
    OwnerAudio->SetServiceError(true, code, prefix);
}

bool TPlayer::ApplyFormat(TChannels c, uint16_t rate, TBPS bits)
{
    // Each setter may refuse; checking after each stops at the first refusal, leaving the earlier
    // settings applied.
    SetChannels(c);
    if (Channels() != c) return false;
    SetSampleRate(rate);
    if (SampleRate() != rate) return false;
    SetBitsPerSample(bits);
    return BitsPerSample() == bits;
}

bool TPlayer::SetPlayFormat(TChannels c, TBPS bits, uint16_t rate, uint16_t noSamples)
{
    if (DeviceOpen) {
        OwnerAudio->LastError = "Cannot change the wave format while the device is open";
        return false;
    }
    // Refused when NoSamples times the frame size would reach 65536.
    if (!RingFits(noSamples, c, bits)) {
        OwnerAudio->LastError = "Wave buffer too large: NoSamples times the frame size must stay below 65536";
        return false;
    }
    StoreFormat(c, bits, rate, noSamples);
    // The buffers are rebuilt for the new format and length.
    FreeBuffers();
    return AllocateBuffers();
}

bool TPlayer::StartPlaying(std::unique_ptr<std::istream> source, uint16_t loops)
{
    std::string& lastError = OwnerAudio->LastError;
    if (DeviceOpen) {
        lastError = "Player already open";
        return false;
    }
    // A null stream or one already in a failed state is refused.
    if (!source || !*source) {
        lastError = "No stream to play";
        return false;
    }
    PlaySource play;
    if (!OpenPlaySource(std::move(source), play, lastError)) return false;

    const TChannels oldChannels = Channels();
    const TBPS oldBits = BitsPerSample();
    const uint16_t oldRate = SampleRate();
    const bool newFormat =
        play.hasFormat && (play.channels != oldChannels || play.bits != oldBits || play.sampleRate != oldRate);
    // ApplyFormat may overwrite LastError, so the reason the start failed is kept across the
    // restore.
    auto putBack = [&] {
        const std::string why = lastError;
        ApplyFormat(oldChannels, oldRate, oldBits);
        lastError = why;
    };
    if (newFormat && !ApplyFormat(play.channels, play.sampleRate, play.bits)) {
        putBack();
        return false;
    }
    // No WaveFormat yet means the buffers have never been allocated.
    if (!WaveFormat && !AllocateBuffers()) {
        if (newFormat) putBack();
        return false;
    }
    WaveService& service = OwnerAudio->Service();
    const MMRESULT opened = service.waveOutOpen(&DeviceHandle, OwnerAudio->AudioDeviceID(), WaveFormat,
                                                OwnerAudio->MessageWindow_, 0, CALLBACK_WINDOW);
    if (opened != MMSYSERR_NOERROR) {
        SetOutputError(opened, "Could not open the output device for playing: ");
        if (newFormat) putBack();
        return false;
    }
    DeviceOpen = true;
    // With a restore still owed, the format to come back to is the one saved then.
    if (newFormat && !RestoreSettings) {
        SavedChannels = oldChannels;
        SavedBitsPerSample = oldBits;
        SavedSampleRate = oldRate;
        RestoreSettings = true;
    }
    SourceStream = std::move(play.stream);
    // Each start begins with an empty ring and reads from the source's position 0.
    ReadPosition = 0;
    Loops = loops;
    AddIndex = 0;
    DoneIndex = 0;
    QueuedCount = 0;
    EndSignalled = false;
    InitHeaders();

    // Three headers at most: with four in flight the first return would find
    // the ring empty and take it for the end.
    bool failed = false;
    for (int i = 0; i < kRingSize - 1 && SourceStream && !failed; ++i) {
        const int32_t before = AddIndex;
        // A failed write shows as bytes read with AddIndex unmoved; a read of nothing ends the
        // loop by dropping SourceStream.
        failed = FillNextBuffer() > 0 && AddIndex == before;
    }
    // Example: an empty stream queues nothing and fails nothing, so it counts as started and
    // CloseIfIdle asks for the close, which ends in OnPlayed.
    const bool started = QueuedCount > 0 || !failed;
    CloseIfIdle();   // an empty stream, or a first write that failed
    return started;
}

void TPlayer::CloseIfIdle()
{
    // Nothing in flight and nothing that will be: no return will come to
    // close the device, so ask for the close now.
    if (QueuedCount != 0 || EndSignalled) return;
    SourceStream.reset();
    EndSignalled = true;
    CloseWindow->post(MM_WOM_CLOSE);
}

void TPlayer::HandleOutputDone()
{
    // Returns that arrive while not Active are ignored.
    if (!Active) return;
    // With the ring empty this return follows the last queued block, or StopPlaying emptied the
    // ring, so the close is asked for just once.
    if (AddIndex == DoneIndex) {
        if (!EndSignalled) {
            EndSignalled = true;
            CloseWindow->post(MM_WOM_CLOSE);
        }
        return;
    }
    if (OwnerAudio->OnBufferPlayed) OwnerAudio->OnBufferPlayed(OwnerAudio);
    // The refill runs later from RefillWindow, after DoneIndex has moved past this header.
    RefillWindow->post(MM_WOM_DONE);
    DoneIndex = (DoneIndex + 1) % kRingSize;
    --QueuedCount;
}

void TPlayer::RefillProc(uint32_t msg)
{
    if (msg != MM_WOM_DONE || !DeviceOpen) return;
    FillNextBuffer();
    CloseIfIdle();   // the stream has ended, or a write failed
}

int32_t TPlayer::FillNextBuffer()
{
    if (!SourceStream) return 0;
    // A source stream still exists, so any earlier end signal no longer holds.
    EndSignalled = false;
    std::istream& in = *SourceStream;
    in.clear();
    // The stream's own position is saved and put back, so reading by ReadPosition leaves it where
    // it was found.
    const std::streampos p = in.tellg();
    int32_t from = ReadPosition;
    in.seekg(from);
    WAVEHDR* h = Headers[AddIndex];
    in.read(h->lpData, BufferBytes);
    auto n = static_cast<int32_t>(in.gcount());
    // At the end with loops left, one loop is spent and reading restarts at 0 into the same
    // header.
    if (n == 0 && Loops > 0) {
        --Loops;
        from = 0;
        in.clear();
        in.seekg(from);
        in.read(h->lpData, BufferBytes);
        n = static_cast<int32_t>(in.gcount());
    }
    in.clear();
    const std::streampos after = in.tellg();
    // When tellg fails, the next position is worked out from the start position and the count
    // read.
    ReadPosition = after < 0 ? from + n : static_cast<int32_t>(after);
    if (p >= 0) in.seekg(p);
    // With nothing read the stream is dropped, so later calls return 0 and CloseIfIdle can ask for
    // the close.
    if (n <= 0) {
        SourceStream.reset();
        return n;
    }
    h->dwBufferLength = static_cast<uint32_t>(n);
    h->dwFlags = 0;
    h->dwLoops = 0;
    WaveService& service = OwnerAudio->Service();
    // A failed prepare or write leaves the header uncounted and AddIndex where it was, which
    // StartPlaying reads as a failed write.
    if (const MMRESULT r = service.waveOutPrepareHeader(DeviceHandle, h, sizeof(WAVEHDR)); r != MMSYSERR_NOERROR) {
        SetOutputError(r, "");
        return n;
    }
    if (const MMRESULT r = service.waveOutWrite(DeviceHandle, h, sizeof(WAVEHDR)); r != MMSYSERR_NOERROR) {
        SetOutputError(r, "");
        return n;
    }
    AddIndex = (AddIndex + 1) % kRingSize;
    ++QueuedCount;
    return n;
}

void TPlayer::CloseProc(uint32_t msg)
{
    if (msg == MM_WOM_CLOSE) CloseOutput();
}

void TPlayer::CloseOutput()
{
    if (!DeviceOpen) {
        OwnerAudio->LastError = "Player already closed";
        return;
    }
    WaveService& service = OwnerAudio->Service();
    // Unprepare errors are reported but do not stop the close.
    for (WAVEHDR* h : Headers)
        if (const MMRESULT r = service.waveOutUnprepareHeader(DeviceHandle, h, sizeof(WAVEHDR)); r != MMSYSERR_NOERROR)
            SetOutputError(r, "Error unpreparing header for playing: ");
    if (const MMRESULT r = service.waveOutClose(DeviceHandle); r != MMSYSERR_NOERROR) {
        SetOutputError(r, "Error closing output device: ");
        // A failed close leaves the device open, without restoring the format or calling OnPlayed.
        return;
    }
    DeviceOpen = false;
    // A restore that is refused (the recorder holds the format) is tried
    // again at the next close.
    if (RestoreSettings && !SourceStream && ApplyFormat(SavedChannels, SavedSampleRate, SavedBitsPerSample))
        RestoreSettings = false;
    if (OwnerAudio->OnPlayed) OwnerAudio->OnPlayed(this);
}

void TPlayer::StopPlaying()
{
    if (!DeviceOpen) {
        OwnerAudio->LastError = "Player already closed";
        return;
    }
    if (SourceStream) {
        SourceStream.reset();
        // Emptying the ring sends the next return down the close path in HandleOutputDone.
        AddIndex = DoneIndex;
        OwnerAudio->LastError.clear();
    }
    // The reset hands back the queued headers; it is skipped once the close has already been asked
    // for.
    if (!EndSignalled && OwnerAudio->Service().waveOutReset(DeviceHandle) != MMSYSERR_NOERROR)
        OwnerAudio->LastError = "Error in waveOutReset";
}

void TPlayer::CloseForDestruction()
{
    if (!DeviceOpen) return;
    WaveService& service = OwnerAudio->Service();
    // Every error is ignored; DeviceOpen is cleared only when the close succeeds.
    service.waveOutReset(DeviceHandle);
    for (WAVEHDR* h : Headers) service.waveOutUnprepareHeader(DeviceHandle, h, sizeof(WAVEHDR));
    if (service.waveOutClose(DeviceHandle) == MMSYSERR_NOERROR) DeviceOpen = false;
    SourceStream.reset();
}

} // namespace korvane
