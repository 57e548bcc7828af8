#pragma once
// The recording side of TAudio: opens the input device, keeps the ring of
// four buffers queued, hands each returned buffer to the application and
// re-queues it, and can append the recording to a WAV capture stream.
//
// Threads: everything here runs on the main thread except InputCallback and
// what it calls (HandleInputData, CheckTrigger, SplitStereo, the OnRecord
// handler, the re-queue), which run on the wave service's thread. A returned
// buffer goes back to the device on that thread at once, so capture keeps
// the device's pace however long the main thread takes; what the main
// thread must learn (a failed re-queue, an overrun, a lost device) reaches
// it through RequeueWindow. The flags both threads touch are atomics,
// AddIndex and the adds are under ringLock_; StopRecording waits until no
// delivery is under way before it closes the device or finishes the capture.
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>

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
    // positioned at its end, then sets Capturing (or calls StartCapture); the
    // recorder owns it since. A write that fails stops the writing at once;
    // the main thread then finishes the file and reports it (OnCaptureStopped).
    std::unique_ptr<std::iostream> CaptureStream;
    std::atomic<bool> Capturing{false};
    MessageWindow* RequeueWindow = nullptr;

    bool SplitChannels() const { return splitChannels_; }
    void SetSplitChannels(bool v);
    uint16_t TrigLevel() const { return trigLevel_; }
    void SetTrigLevel(uint16_t v) { trigLevel_ = v; }
    // Both sides, whatever SeparateCtrls says.
    void SetNoSamples(uint16_t v) { ChangeFormat(false, Field::NoSamples, v); }

    // Any thread. Overruns reported by the device since the component was
    // made, and buffers delivered; both only grow.
    uint32_t Overruns() const { return overruns_.load(); }
    uint64_t BlocksDelivered() const { return blocksDelivered_.load(); }
    // Service thread, in the OnRecord handler: when the block's last frame was
    // captured (monotonic ns), or 0 when the device cannot tell.
    int64_t BlockCapturedAt() const { return blockCapturedAt_; }

    bool StartRecording();
    bool StopRecording();
    // Service thread: the stream for part `part` (2, 3, ...) of a capture
    // that outgrew its file; null, with errno set, when there is none.
    using NextCaptureStream = std::function<std::unique_ptr<std::iostream>(int part)>;
    // Writes the WAV header of the recorder's format into `stream` and
    // appends what is recorded from now on; recording itself need not run.
    // The two size fields follow the recording about once a second of sound,
    // so a file never finished (the program killed) reads to that point.
    // When the next block would take the file past CaptureLimit bytes, the
    // file is finished and capture goes on in the stream `next` gives.
    // False, with LastError, when capturing already or the header fails.
    bool StartCapture(std::unique_ptr<std::iostream> stream, NextCaptureStream next = {});
    // The largest size of one capture file: what the header's 32-bit sizes
    // can state. Set before StartCapture.
    static constexpr uint64_t kMaxCaptureFile = 0xFFFFFFFFull;
    uint64_t CaptureLimit = kMaxCaptureFile;
    // Any thread: the part of the capture being written, from 1.
    int CapturePart() const { return capturePart_.load(); }
    // Finishes and releases the capture stream while recording goes on;
    // false, with LastError, when the header sizes could not be written.
    bool StopCapture();
    // Any thread: bytes appended to the capture stream since it started.
    uint64_t CaptureBytes() const { return captureBytes_.load(); }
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
    void Deliver(TAudio* sender, int64_t capturedAt);
    // Service thread: appends a block to the capture stream.
    void Capture(const uint8_t* data, uint16_t size);
    // Service thread: finishes the full file and goes on in the next one.
    bool NextCaptureFile();
    void CaptureFailed(int error);
    bool WriteHeader(std::iostream& s);
    static constexpr uint32_t kCaptureFailed = 0x4101;
    static constexpr uint32_t kCaptureContinued = 0x4102;
    static constexpr uint32_t kCaptureResumed = 0x4103;
    // Main thread: closes the device after it stopped by itself; a capture
    // stays open and goes on once recording runs again.
    void Interrupt();
    // Either thread: queues the next buffer of the ring.
    MMRESULT QueueNext();
    // Service thread: gives the next buffer of the ring back to the device.
    void Requeue();
    // Main thread: what the service thread posted to RequeueWindow.
    void HandleNotice(uint32_t msg, uintptr_t openNumber, intptr_t code);
    bool FinishCapture();
    void SetInputError(MMRESULT code, const char* prefix);

    std::mutex ringLock_;                    // AddIndex and the adds
    std::atomic<bool> requeueing_{false};    // returned buffers go back to the device
    std::atomic<uint32_t> overruns_{0};
    std::atomic<uint64_t> blocksDelivered_{0};
    std::atomic<uint64_t> captureBytes_{0};
    // Set on the service thread by a failed write; nothing more is written.
    std::atomic<bool> captureFailed_{false};
    // Which capture a failure notice speaks of: a stale one must not stop the next.
    std::atomic<uintptr_t> captureCount_{0};
    std::atomic<int> capturePart_{1};
    NextCaptureStream nextStream_;   // service thread while capturing
    uint64_t fileBytes_ = 0;         // recorded bytes in the current file
    uint64_t unstated_ = 0;          // of them, not yet in the header's sizes
    // Main thread: when recording stopped by itself during a capture (ns, steady clock), or 0.
    int64_t interruptedAt_ = 0;
    int64_t blockCapturedAt_ = 0;   // service thread only

    std::atomic<bool> splitChannels_{false};
    std::atomic<uint16_t> trigLevel_{0};
    std::atomic<int> deliveriesRunning_{0};
    // Re-queue requests carry the open they belong to: one still waiting from
    // before a stop must not queue a header of the next open twice.
    std::atomic<uintptr_t> openCount_{0};
};

} // namespace korvane
