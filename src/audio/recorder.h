#pragma once
// The recording side of TAudio: opens the input device, keeps the ring of
// four buffers queued, hands each returned buffer to the application and
// re-queues it, and can append the recording to a WAV capture stream.
//
// Threads: everything here runs on the main thread except InputCallback and
// what it calls (HandleInputData, CheckTrigger, SplitStereo, the OnRecord
// handler), which run on the wave service's thread. The flags both threads
// touch are atomics; StopRecording waits until no delivery is under way
// before it closes the device or finishes the capture.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>

#include "audio/audio_settings.h"
#include "platform/message_window.h"

namespace korvane {

class TRecorder : public TAudioSettings {
public:
    explicit TRecorder(TAudio* owner);
    ~TRecorder();

    HWAVEIN DeviceHandle = nullptr;
    std::atomic<bool> Paused{false};
    std::atomic<bool> Triggered{false};
    // The application hands over a stream that holds the 44-byte WAV header,
    // positioned at its end, then sets Capturing; the recorder owns it since.
    std::unique_ptr<std::iostream> CaptureStream;
    std::atomic<bool> Capturing{false};
    MessageWindow* RequeueWindow = nullptr;

    bool SplitChannels() const { return splitChannels_; }
    void SetSplitChannels(bool v);
    uint16_t TrigLevel() const { return trigLevel_; }
    void SetTrigLevel(uint16_t v) { trigLevel_ = v; }
    // Both sides, whatever SeparateCtrls says.
    void SetNoSamples(uint16_t v) { ChangeFormat(false, Field::NoSamples, v); }

    bool StartRecording();
    bool StopRecording();
    bool OpenInput();
    bool CloseInput();
    bool AddNextBuffer();

    // Service thread.
    static void InputCallback(HWAVEIN hwi, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                              uintptr_t dwParam2);
    void HandleInputData(TAudio* Sender);
    bool CheckTrigger(const uint8_t* Data, uint16_t Count);
    void SplitStereo(uint8_t* LP, uint8_t* RP, uint16_t& Size);

    // Main thread: returns once no delivery is running; the ones that start
    // later see Active false and do nothing.
    void WaitForDeliveries() const;

private:
    void Deliver(TAudio* sender);
    void FinishCapture();
    void SetInputError(MMRESULT code, const char* prefix);

    std::atomic<bool> splitChannels_{false};
    std::atomic<uint16_t> trigLevel_{0};
    std::atomic<int> deliveriesRunning_{0};
    // Re-queue requests carry the open they belong to: one still waiting from
    // before a stop must not queue a header of the next open twice.
    std::atomic<uintptr_t> openCount_{0};
};

} // namespace korvane
