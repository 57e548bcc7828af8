/*
 * Records from the input device through a ring of buffers and hands each filled block to the
 * record handler, optionally splitting stereo into two channels and writing it to a WAV capture
 * stream that can roll over into numbered parts. The device calls InputCallback on its own thread;
 * Deliver counts each delivery so that StopRecording, StopCapture and Interrupt can wait for those
 * in progress, and Requeue sends buffers back from that thread. Anything needing the main thread
 * (failures, overruns, lost devices, capture part changes) is posted to RequeueWindow and handled
 * in HandleNotice, where openCount_ and captureCount_ tell current notices from stale ones.
 * OpenInput must run before StartRecording adds its further buffers, and StartCapture needs
 * WaveFormat set.
 */
#include "audio/recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <istream>
#include <thread>

#include "audio/audio.h"
#include "platform/monotonic_clock.h"

namespace korvane {

TRecorder::TRecorder(TAudio* owner) : TAudioSettings(owner)
{
    // This window carries the notices posted from the device's thread to HandleNotice on the main
    // thread.
    RequeueWindow = new MessageWindow(
        [this](uint32_t msg, uintptr_t wParam, intptr_t lParam) { HandleNotice(msg, wParam, lParam); });
}

TRecorder::~TRecorder()
{
    delete RequeueWindow;
}

void TRecorder::SetSplitChannels(bool v)
{
    // Splitting is accepted only while the format is stereo; otherwise it is forced off.
    splitChannels_ = Channels() == Stereo ? v : false;
}

void TRecorder::SetInputError(MMRESULT code, const char* prefix)
{
    // false marks the error as the input side's.
    OwnerAudio->SetServiceError(false, code, prefix);
}

void TRecorder::HandleNotice(uint32_t msg, uintptr_t openNumber, intptr_t code)
{
    if (msg == kCaptureContinued || msg == kCaptureResumed) {
        // Capture notices carry the captureCount_ they were posted with; one from an earlier
        // capture, or arriving after capturing ended, is dropped.
        if (openNumber != captureCount_ || !Capturing) return;
        if (msg == kCaptureContinued && OwnerAudio->OnCaptureContinued)
            OwnerAudio->OnCaptureContinued(OwnerAudio, static_cast<int>(code));
        if (msg == kCaptureResumed && OwnerAudio->OnCaptureGap) OwnerAudio->OnCaptureGap(OwnerAudio, code);
        return;
    }
    if (msg == kCaptureFailed) {
        // Finished with what was written; the device is not the failure's concern.
        if (openNumber != captureCount_) return;
        // Only the capture is ended; recording carries on.
        if (Capturing) StopCapture();
        OwnerAudio->LastError = "Error writing the capture file";
        if (code != 0) OwnerAudio->LastError += std::string(": ") + std::strerror(static_cast<int>(code));
        if (OwnerAudio->OnCaptureStopped) OwnerAudio->OnCaptureStopped(OwnerAudio);
        return;
    }
    // A notice from an earlier open speaks of a device that is closed already.
    if (openNumber != openCount_ || !DeviceOpen) return;
    // code carries the MMRESULT the device thread saw.
    const auto result = static_cast<MMRESULT>(code);
    switch (msg) {
    case MM_WIM_DATA:   // a buffer could not go back to the device
        // Interrupt closes the device but keeps the capture open and notes when, so a later
        // StartRecording can report the gap.
        Interrupt();
        SetInputError(result, "Error adding input buffer");
        break;
    case MM_WIM_LOST:
        Interrupt();
        SetInputError(result, "The input device was lost:");
        break;
    case MM_WIM_OVERRUN:
        // An overrun is only reported in LastError; recording continues and OnRecordStopped is not
        // called.
        OwnerAudio->LastError =
            "Input overrun: sound was lost (" + std::to_string(Overruns()) + (Overruns() == 1 ? " overrun" : " overruns") + " so far)";
        return;
    default:
        return;
    }
    // Reached only after a failed requeue or a lost device.
    if (OwnerAudio->OnRecordStopped) OwnerAudio->OnRecordStopped(OwnerAudio);
}

bool TRecorder::OpenInput()
{
    // An already open device is left as it is, ring and all.
    if (DeviceOpen) return true;
    AddIndex = 0;
    DoneIndex = 0;
    WaveService& service = OwnerAudio->Service();
    // Incremented before opening, so notices from this open carry the new number and earlier ones
    // are ignored.
    ++openCount_;
    // The TAudio pointer is the instance data through which InputCallback finds the recorder on
    // the device's thread.
    const MMRESULT opened = service.waveInOpen(&DeviceHandle, OwnerAudio->AudioDeviceID(), WaveFormat, InputCallback,
                                               reinterpret_cast<uintptr_t>(OwnerAudio),
                                               CALLBACK_FUNCTION | WAVE_ALLOWSYNC);
    if (opened != MMSYSERR_NOERROR) {
        // DeviceOpen is still false here, so CloseInput only sets its "already closed" message,
        // which SetInputError then replaces.
        CloseInput();
        SetInputError(opened, "Could not open the input device for recording: ");
        return false;
    }
    DeviceOpen = true;
    // Requeueing from the device thread is allowed from here until CloseInput or a failed requeue.
    requeueing_ = true;
    InitHeaders();
    for (WAVEHDR* h : Headers) {
        if (const MMRESULT r = service.waveInPrepareHeader(DeviceHandle, h, sizeof(WAVEHDR)); r != MMSYSERR_NOERROR) {
            CloseInput();
            SetInputError(r, "Error preparing header for recording: ");
            return false;
        }
    }
    // One buffer is queued here; StartRecording adds three more once the device has started.
    if (!AddNextBuffer()) {
        OwnerAudio->LastError = "Error adding next input buffer";
        return false;
    }
    return true;
}

MMRESULT TRecorder::QueueNext()
{
    // The lock keeps AddIndex consistent between the main thread's AddNextBuffer and the device
    // thread's Requeue.
    std::lock_guard guard(ringLock_);
    const MMRESULT r = OwnerAudio->Service().waveInAddBuffer(DeviceHandle, Headers[AddIndex], sizeof(WAVEHDR));
    // AddIndex moves only when the buffer was accepted, so a failed add is tried again on the same
    // header.
    if (r == MMSYSERR_NOERROR) AddIndex = (AddIndex + 1) % kRingSize;
    return r;
}

bool TRecorder::AddNextBuffer()
{
    if (const MMRESULT r = QueueNext(); r != MMSYSERR_NOERROR) {
        // On the main thread a failed add stops recording at once, finishing any capture.
        StopRecording();
        SetInputError(r, "Error adding input buffer");
        return false;
    }
    return true;
}

void TRecorder::Requeue()
{
    if (!requeueing_) return;
    if (const MMRESULT r = QueueNext(); r != MMSYSERR_NOERROR) {
        // Stopping takes the main thread; until then nothing more goes back.
        requeueing_ = false;
        RequeueWindow->post(MM_WIM_DATA, openCount_, static_cast<intptr_t>(r));
    }
}

bool TRecorder::StartRecording()
{
    if (!OpenInput()) return false;
    if (const MMRESULT r = OwnerAudio->Service().waveInStart(DeviceHandle); r != MMSYSERR_NOERROR) {
        SetInputError(r, "Error starting wave record: ");
        CloseInput();
        return false;
    }
    // On failure AddNextBuffer has already stopped recording.
    for (int i = 0; i < 3; ++i) {
        if (!AddNextBuffer()) {
            OwnerAudio->LastError = "Error adding next input buffer";
            return false;
        }
    }
    if (interruptedAt_ != 0) {
        // Said once the caller is done, so that its own notes come first.
        const int64_t gapMs = (MonotonicNs() - interruptedAt_) / 1'000'000;
        interruptedAt_ = 0;
        // The gap is posted only while capturing; it is cleared either way.
        if (Capturing) RequeueWindow->post(kCaptureResumed, captureCount_, static_cast<intptr_t>(gapMs));
    }
    return true;
}

void TRecorder::Interrupt()
{
    Active = false;
    WaitForDeliveries();
    CloseInput();
    // Only the first interruption's time is kept, so several in a row report one gap from the
    // first.
    if (Capturing && interruptedAt_ == 0) interruptedAt_ = MonotonicNs();
}

bool TRecorder::CloseInput()
{
    // Already closed counts as success, leaving only the message.
    if (!DeviceOpen) {
        OwnerAudio->LastError = "Recorder already closed";
        return true;
    }
    // What the reset hands back stays with us.
    requeueing_ = false;
    WaveService& service = OwnerAudio->Service();
    // A failed reset leaves the device open and DeviceOpen set.
    if (service.waveInReset(DeviceHandle) != MMSYSERR_NOERROR) {
        OwnerAudio->LastError = "Error in waveInReset";
        return false;
    }
    for (WAVEHDR* h : Headers) {
        if (const MMRESULT r = service.waveInUnprepareHeader(DeviceHandle, h, sizeof(WAVEHDR)); r != MMSYSERR_NOERROR) {
            SetInputError(r, "Error in waveInUnprepareHeader");
            return false;
        }
    }
    if (service.waveInClose(DeviceHandle) != MMSYSERR_NOERROR) {
        OwnerAudio->LastError = "Error closing input device";
        return false;
    }
    DeviceOpen = false;
    return true;
}

bool TRecorder::StopRecording()
{
    // Clearing Active first makes new deliveries skip their data.
    Active = false;
    // A buffer that came back just before may still be on its way to the
    // handler or the capture stream; let it finish first.
    WaitForDeliveries();
    const bool closed = CloseInput();
    // A stop drops any pending gap report.
    interruptedAt_ = 0;
    if (Capturing) FinishCapture();
    return closed;
}

namespace {

void PutLe(char* at, uint32_t v, int bytes)
{
    // Writes the low `bytes` bytes of v least significant first: 0x12345678 over four bytes gives
    // 78 56 34 12.
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>(v >> (8 * i));
}

// The two sizes of a file holding `data` recorded bytes, written in place;
// the stream is left at its end.
bool StateSizes(std::iostream& s, uint64_t data)
{
    char le[4];
    // The RIFF size at offset 4 is the data plus 36 header bytes, the data size sits at offset 40:
    // 1000 bytes of sound give 1036 and 1000.
    PutLe(le, static_cast<uint32_t>(data + 36), 4);
    s.seekp(4);
    s.write(le, 4);
    PutLe(le, static_cast<uint32_t>(data), 4);
    s.seekp(40);
    s.write(le, 4);
    // Left at the end so the next block is appended after the sound.
    s.seekp(0, std::ios::end);
    return static_cast<bool>(s);
}

} // namespace

bool TRecorder::WriteHeader(std::iostream& s)
{
    // Sizes of an empty recording: the first update states the sound.
    char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    // 36 is the header after its first 8 bytes with no sound yet; the data size at offset 40
    // starts at 0.
    PutLe(h + 4, 36, 4);
    PutLe(h + 16, 16, 4);
    PutLe(h + 20, WaveFormat->wFormatTag, 2);
    PutLe(h + 22, WaveFormat->nChannels, 2);
    PutLe(h + 24, WaveFormat->nSamplesPerSec, 4);
    PutLe(h + 28, WaveFormat->nAvgBytesPerSec, 4);
    PutLe(h + 32, WaveFormat->nBlockAlign, 2);
    PutLe(h + 34, WaveFormat->wBitsPerSample, 2);
    std::memcpy(h + 36, "data", 4);
    PutLe(h + 40, 0, 4);
    // errno is cleared so that a failed write's cause can be read afterwards.
    errno = 0;
    s.write(h, sizeof h);
    return static_cast<bool>(s);
}

bool TRecorder::StartCapture(std::unique_ptr<std::iostream> stream, NextCaptureStream next)
{
    if (Capturing) {
        OwnerAudio->LastError = "Already capturing";
        return false;
    }
    // WaveFormat supplies the header's fields, so capturing needs it set.
    if (!stream || !WaveFormat) {
        OwnerAudio->LastError = "No stream to capture to";
        return false;
    }
    if (!WriteHeader(*stream)) {
        OwnerAudio->LastError = "Error writing the capture file";
        if (errno != 0) OwnerAudio->LastError += std::string(": ") + std::strerror(errno);
        return false;
    }
    captureBytes_ = 0;
    fileBytes_ = 0;
    unstated_ = 0;
    capturePart_ = 1;
    nextStream_ = std::move(next);
    interruptedAt_ = 0;
    captureFailed_ = false;
    // A new capture number makes notices from an earlier capture stale.
    ++captureCount_;
    CaptureStream = std::move(stream);
    Capturing = true;   // publishes the stream to the deliveries
    return true;
}

bool TRecorder::StopCapture()
{
    if (!Capturing) return true;
    // Cleared first so new deliveries stop writing.
    Capturing = false;
    // A delivery that saw Capturing still set may be writing: let it end.
    WaitForDeliveries();
    return FinishCapture();
}

bool TRecorder::FinishCapture()
{
    // The sound's length is the file's size less the 44-byte header: a 44,044-byte file states
    // 44,000; a file shorter than the header fails.
    std::iostream& s = *CaptureStream;
    s.clear();
    s.seekp(0, std::ios::end);
    const std::streamoff size = s.tellp();
    bool ok = size >= 44 && StateSizes(s, static_cast<uint64_t>(size) - 44);
    if (ok) {
        s.flush();
        ok = static_cast<bool>(s);
    }
    if (!ok) OwnerAudio->LastError = "Could not finish the capture file's header";
    Capturing = false;
    // The stream is released whether or not the sizes could be written.
    CaptureStream.reset();
    nextStream_ = nullptr;
    return ok;
}

// Spins, yielding, until every Deliver in progress has returned.
void TRecorder::WaitForDeliveries() const
{
    while (deliveriesRunning_.load() != 0) std::this_thread::yield();
}

// Runs on the device's thread; work needing the main thread is posted to RequeueWindow.
void TRecorder::InputCallback(HWAVEIN, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1, uintptr_t dwParam2)
{
    auto* audio = reinterpret_cast<TAudio*>(dwInstance);
    TRecorder* r = audio->Recorder;
    switch (uMsg) {
    case MM_WIM_OPEN:
        r->Active = true;
        break;
    case MM_WIM_CLOSE:
        r->Active = false;
        break;
    case MM_WIM_DATA:
        // dwParam2 is taken as the block's capture time.
        r->Deliver(audio, static_cast<int64_t>(dwParam2));
        break;
    case MM_WIM_OVERRUN:
        // Counted here, reported on the main thread.
        ++r->overruns_;
        r->RequeueWindow->post(MM_WIM_OVERRUN, r->openCount_, 0);
        break;
    case MM_WIM_LOST:
        // The headers still to come back hold the last of the sound; none
        // of them can go back to a device that is gone.
        r->requeueing_ = false;
        r->RequeueWindow->post(MM_WIM_LOST, r->openCount_, static_cast<intptr_t>(dwParam1));
        break;
    default:
        break;
    }
}

void TRecorder::Deliver(TAudio* sender, int64_t capturedAt)
{
    blockCapturedAt_ = capturedAt;
    // Counted before Active is read, so that StopRecording, which clears
    // Active before it waits, either sees this delivery or stops it.
    deliveriesRunning_.fetch_add(1);
    if (Active) HandleInputData(sender);
    deliveriesRunning_.fetch_sub(1);
}

void TRecorder::HandleInputData(TAudio* Sender)
{
    // The returned buffer is taken to be the one at DoneIndex, the order they were queued in.
    const int i = DoneIndex;
    auto* LP = reinterpret_cast<uint8_t*>(Buffers[i]);
    auto* RP = reinterpret_cast<uint8_t*>(SplitBuffers[i]);
    auto Size = static_cast<uint16_t>(Headers[i]->dwBytesRecorded);
    // Paused or not yet triggered, the data is dropped but the buffer still goes back.
    if (!Paused && CheckTrigger(LP, Size)) {
        if (Capturing && !captureFailed_) Capture(LP, Size);
        if (const auto* onRecord = OwnerAudio->OnRecordHandler()) {
            if (splitChannels_) {
                // SplitStereo halves Size, so the handler gets each channel's length.
                SplitStereo(LP, RP, Size);
                (*onRecord)(Sender, LP, RP, Size);
            } else {
                (*onRecord)(Sender, LP, nullptr, Size);
            }
        }
    }
    // An empty buffer is not requeued and does not move DoneIndex.
    if (Size > 0) {
        ++blocksDelivered_;
        DoneIndex = (i + 1) % kRingSize;
        Requeue();
    }
}

void TRecorder::Capture(const uint8_t* data, uint16_t size)
{
    // A block is never split between two files.
    if (fileBytes_ > 0 && 44 + fileBytes_ + size > CaptureLimit && !NextCaptureFile()) return;
    std::iostream& s = *CaptureStream;
    errno = 0;
    s.write(reinterpret_cast<const char*>(data), size);
    if (!s) return CaptureFailed(errno);
    fileBytes_ += size;
    captureBytes_ += size;
    unstated_ += size;
    // About once a second of sound, two short writes keep the sizes true.
    if (unstated_ >= std::max<uint32_t>(WaveFormat->nAvgBytesPerSec, 1)) {
        errno = 0;
        if (!StateSizes(s, fileBytes_)) return CaptureFailed(errno);
        // The count restarts only after the sizes were written.
        unstated_ = 0;
    }
}

bool TRecorder::NextCaptureFile()
{
    errno = 0;
    // The full part gets its final sizes and is flushed before the next stream is asked for.
    if (!StateSizes(*CaptureStream, fileBytes_) || !CaptureStream->flush()) {
        CaptureFailed(errno);
        return false;
    }
    const int part = capturePart_ + 1;
    errno = 0;
    // Parts are numbered from 1, so the first rollover asks for part 2.
    std::unique_ptr<std::iostream> next = nextStream_ ? nextStream_(part) : nullptr;
    if (!next || !WriteHeader(*next)) {
        // The full file is finished already; the failure ends the capture there.
        CaptureFailed(errno != 0 ? errno : EFBIG);
        return false;
    }
    CaptureStream = std::move(next);
    fileBytes_ = 0;
    unstated_ = 0;
    capturePart_ = part;
    // The main thread learns the new part number through OnCaptureContinued.
    RequeueWindow->post(kCaptureContinued, captureCount_, part);
    return true;
}

void TRecorder::CaptureFailed(int error)
{
    // Once: the main thread finishes the file with what was written.
    captureFailed_ = true;
    // captureFailed_ keeps HandleInputData from writing again until a new capture starts.
    RequeueWindow->post(kCaptureFailed, captureCount_, error);
}

bool TRecorder::CheckTrigger(const uint8_t* Data, uint16_t Count)
{
    // Once triggered, every later block passes without a check.
    if (Triggered) return true;
    if (Count == 0) return false;
    const auto level = static_cast<int16_t>(trigLevel_.load());
    if (BitsPerSample() == _8) {
        for (int k = 0; k < Count; ++k) {
            // 8-bit samples are compared as unsigned bytes, 0 to 255, with the level.
            if (Data[k] >= level) {
                Triggered = true;
                break;
            }
        }
    } else {
        for (int k = 0; k < Count / 2; ++k) {
            // 16-bit samples are read least significant byte first as signed values.
            const auto s = static_cast<int16_t>(Data[2 * k] | (Data[2 * k + 1] << 8));
            if (s >= level) {
                Triggered = true;
                break;
            }
        }
    }
    return Triggered;
}

void TRecorder::SplitStereo(uint8_t* LP, uint8_t* RP, uint16_t& Size)
{
    if (Size == 0) return;
    // Size becomes each channel's byte count.
    Size /= 2;
    if (BitsPerSample() == _8) {
        for (int k = 0; k < Size; ++k) {
            // Working in place is possible because the write index k never passes the read index
            // 2k.
            LP[k] = LP[2 * k];
            RP[k] = LP[2 * k + 1];
        }
    } else {
        // Read the right sample before the left one lands on it.
        for (int k = 0; k < Size / 2; ++k) {
            uint8_t left[2], right[2];
            std::memcpy(left, LP + 4 * k, 2);
            std::memcpy(right, LP + 4 * k + 2, 2);
            std::memcpy(LP + 2 * k, left, 2);
            std::memcpy(RP + 2 * k, right, 2);
        }
    }
}

} // namespace korvane
