#pragma once
// Plays a stream of 16-bit stereo PCM on an output device with no help from
// the main thread, so that nothing the window does can starve the sound: a
// thread of the player's reads ahead into a ring of two seconds, and each
// buffer the device hands back is filled again from that ring and written
// back on the device's own thread. The file is never read there, and
// nothing is allocated after Start.
//
// Threads: Start, Seek, Pause, Resume and Stop on the owner's thread (the
// main thread), which also owns the wave service, and so is Heard; Ended,
// Failed and Starved on any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_service.h"

namespace korvane {

class StreamPlayer {
public:
    explicit StreamPlayer(WaveService& service) : service_(service) {}
    ~StreamPlayer();
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    // Opens output `device` (WAVE_MAPPER: the default) at `rate` frames a
    // second and plays `pcm` (interleaved 16-bit stereo, seekable; byte 0 is
    // frame 0) from frame `from`. False, with a one-line reason in `error`,
    // when the device cannot be opened; then nothing plays.
    bool Start(int32_t device, uint32_t rate, std::unique_ptr<std::istream> pcm, int64_t from, std::string& error);
    // Plays on from `frame` (paused: stays paused there). What was queued
    // is dropped at once; the next buffers come from `frame`.
    void Seek(int64_t frame);
    void Pause();
    void Resume();
    // Where it plays now, when the output can tell (a server's stream).
    std::string Place() const { return out_ ? service_.waveOutPlace(out_) : std::string(); }
    // What plays, for the sound server's mixers (the file's name).
    void SetTitle(const std::string& title)
    {
        if (out_) service_.waveOutSetTitle(out_, title);
    }
    // Closes the device and ends the reader; nothing plays after it returns.
    void Stop();

    bool Playing() const { return out_ != nullptr; }
    bool Paused() const { return paused_; }
    uint32_t Rate() const { return rate_; }
    // The stream's frame heard at `nowNs` (steady clock): the end of the last
    // buffer played, run on with the clock within the buffer playing now.
    int64_t Heard(int64_t nowNs) const;
    // Every frame to the stream's end has been played.
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    // The device stopped taking buffers (it is gone) before the end.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    // Buffers played as silence because the read-ahead was late.
    uint32_t Starved() const { return starved_.load(std::memory_order_relaxed); }

private:
    static constexpr int kSlots = 10;   // 400 ms written ahead
    struct Slot {
        WAVEHDR header{};
        std::vector<char> data;
        int64_t first = -1;     // the stream's frame of data[0]; -1: silence
        uint32_t frames = 0;
        std::atomic<bool> queued{false};
    };

    static void Callback(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t header, uintptr_t);
    void Returned(Slot& s);                // device thread
    // Takes the slot's frames from the ring (silence when the reader is
    // late); false when the stream has ended and the slot stays idle. The
    // device's thread, or the owner while no slot is written.
    bool Fill(Slot& s);
    bool Write(Slot& s);                   // false when the device refuses it
    void Halt();                           // owner: every slot back, none written again
    void Prime();                          // owner, the device idle: writes every slot
    void SeekReader(int64_t frame);        // owner, the device idle
    void ReadAhead();                      // the reader thread
    void Publish(int64_t end, int64_t at, int64_t next);

    WaveService& service_;
    HWAVEOUT out_ = nullptr;
    uint32_t rate_ = 0;
    uint32_t slotFrames_ = 0;
    Slot slots_[kSlots];
    std::unique_ptr<std::istream> pcm_;
    bool paused_ = false;
    int64_t pausedAt_ = 0;

    // Ring of read-ahead frames: the reader appends, the device's side takes.
    std::vector<char> ring_;
    uint64_t ringFrames_ = 0;
    std::atomic<uint64_t> pushed_{0}, taken_{0};   // since the last seek
    std::atomic<int64_t> origin_{0};               // the stream's frame of the first pushed
    std::atomic<bool> readerEnded_{false};          // all of the stream is in the ring

    std::atomic<bool> halting_{false};
    std::atomic<int> queued_{0};
    std::atomic<bool> ended_{false}, failed_{false};
    std::atomic<uint32_t> starved_{0};

    // What has been heard, published by whichever side writes (a seqlock).
    std::atomic<uint32_t> seq_{0};
    std::atomic<int64_t> heardEnd_{0}, heardAt_{0}, heardNext_{0};

    std::thread reader_;
    std::mutex lock_;                 // the reader's requests
    std::condition_variable wake_, seekDone_;
    bool quit_ = false;
    uint64_t seekAsked_ = 0, seekAnswered_ = 0;
    int64_t seekTo_ = 0;
};

} // namespace korvane
