/*
 * Plays a seekable 16-bit stereo PCM stream through the wave service, shared among three parties:
 * the owner's calls, a reader thread running ReadAhead, and the device's thread running Callback.
 * The reader appends frames to ring_ and advances pushed_. Fill copies frames into a slot and
 * advances taken_, so these two counters alone tell each side how much is ready and how much room
 * is left. Seeks go through SeekReader, always after a Halt; it blocks until the reader has placed
 * the stream and refilled a quarter of the ring, and the counters are reset while no slot is out.
 * Publish and Heard share the heard position through a sequence counter, so no lock is needed to
 * read it.
 */
#include "audio/stream_player.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/monotonic_clock.h"

namespace korvane {
namespace {

// Two channels of two bytes each.
constexpr uint32_t kFrameBytes = 4;
// 4096 frames, or 16 KiB, per read; the reader also waits until the ring has at least this much
// room.
constexpr int kReadFrames = 4096;   // the reader's step

std::string OutputError(WaveService& service, MMRESULT code)
{
    char text[256] = {};
    service.waveOutGetErrorTextA(code, text, sizeof text);
    return std::string("Could not open the output device for playing: ") + text;
}

} // namespace

StreamPlayer::~StreamPlayer()
{
    Stop();
}

// Stops any earlier playback first, so a refused Start leaves nothing playing. The order at the
// end matters: SeekReader blocks until the ring holds the first frames, and only then does Prime
// write.
bool StreamPlayer::Start(int32_t device, uint32_t rate, std::unique_ptr<std::istream> pcm, int64_t from,
                         std::string& error)
{
    Stop();
    if (!pcm || rate == 0) {
        error = "No stream to play";
        return false;
    }
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.wBitsPerSample = 16;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = kFrameBytes;
    f.nAvgBytesPerSec = rate * kFrameBytes;
    HWAVEOUT out = nullptr;
    if (const MMRESULT r = service_.waveOutOpen(&out, device, &f, &StreamPlayer::Callback,
                                                reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION)) {
        error = OutputError(service_, r);
        return false;
    }
    out_ = out;
    rate_ = rate;
    // Buffers of about 40 ms, all of them written ahead: enough to ride out
    // a loaded machine, and each comes back once played.
    slotFrames_ = std::clamp<uint32_t>(rate / 25, 256, 16383);
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = slots_[i];
        s.data.assign(static_cast<size_t>(slotFrames_) * kFrameBytes, 0);
        s.header = WAVEHDR{};
        s.header.lpData = s.data.data();
        s.header.dwBufferLength = static_cast<uint32_t>(s.data.size());
        // Callback finds the slot through this index.
        s.header.dwUser = static_cast<uintptr_t>(i);
        s.queued = false;
        service_.waveOutPrepareHeader(out_, &s.header, sizeof(WAVEHDR));
    }
    // Two seconds, or two full rounds of slots if that is more: at 44100 Hz, max(88200, 2*10*1764)
    // gives 88200 frames.
    ringFrames_ = std::max<uint64_t>(2ull * rate, 2ull * kSlots * slotFrames_);
    ring_.assign(ringFrames_ * kFrameBytes, 0);
    pcm_ = std::move(pcm);
    paused_ = false;
    ended_ = false;
    failed_ = false;
    starved_ = 0;
    quit_ = false;
    seekAsked_ = seekAnswered_ = 0;
    // Set before the reader exists, so Returned leaves any buffer idle until Prime clears it.
    halting_ = true;
    reader_ = std::thread([this] { ReadAhead(); });
    SeekReader(from);
    Prime();
    return true;
}

void StreamPlayer::Stop()
{
    // Halts first, so buffers handed back during the reset are not refilled before their headers
    // are unprepared.
    if (out_) {
        Halt();
        for (Slot& s : slots_) service_.waveOutUnprepareHeader(out_, &s.header, sizeof(WAVEHDR));
        service_.waveOutClose(out_);
        out_ = nullptr;
    }
    // quit_ is set under lock_ so the reader cannot miss it between its check and its wait; pcm_
    // is released only after the join, since the reader reads it.
    if (reader_.joinable()) {
        {
            std::lock_guard guard(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        reader_.join();
    }
    pcm_.reset();
}

void StreamPlayer::Halt()
{
    // Set before the reset, so each returned slot goes idle instead of being filled and written
    // again.
    halting_ = true;
    if (out_) service_.waveOutReset(out_);   // every slot is back when it returns
}

void StreamPlayer::Seek(int64_t frame)
{
    if (!out_) return;
    Halt();
    SeekReader(std::max<int64_t>(0, frame));
    // Paused: the frame is kept for Resume, and the device stays idle.
    if (paused_) {
        pausedAt_ = std::max<int64_t>(0, frame);
        return;
    }
    Prime();
}

void StreamPlayer::Pause()
{
    if (!out_ || paused_) return;
    // Taken before paused_ is set, since Heard returns pausedAt_ once paused.
    pausedAt_ = Heard(MonotonicNs());
    Halt();
    paused_ = true;
}

void StreamPlayer::Resume()
{
    if (!out_ || !paused_) return;
    // Cleared first so that Seek primes the device instead of staying paused.
    paused_ = false;
    Seek(pausedAt_);
}

void StreamPlayer::Prime()
{
    // Filled first, written after: once one is written the device's thread
    // may hand it back and take from the ring itself.
    ended_ = false;
    // The next frame the ring will hand out, where the first slot starts.
    const int64_t start = origin_.load() + static_cast<int64_t>(taken_.load());
    int filled = 0;
    while (filled < kSlots && Fill(slots_[filled])) ++filled;
    // Heard starts at start and may run on by the first slot's frames; a silent first slot gives
    // 0, so the position holds still.
    Publish(start, MonotonicNs(), filled > 0 && slots_[0].first >= 0 ? slots_[0].frames : 0);
    // Cleared before any Write so that Returned refills slots that come back; the release makes
    // the filled slots visible to the device thread.
    halting_.store(false, std::memory_order_release);
    for (int i = 0; i < filled; ++i) Write(slots_[i]);
    // Nothing to play: the stream is already at its end.
    if (filled == 0) ended_ = true;
}

bool StreamPlayer::Fill(Slot& s)
{
    const uint64_t taken = taken_.load(std::memory_order_relaxed);
    // Frames read ahead and not yet taken; the acquire pairs with the reader's release so their
    // bytes are visible.
    const uint64_t ready = pushed_.load(std::memory_order_acquire) - taken;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(ready, slotFrames_));
    if (n > 0) {
        // The ring's frames, in at most two pieces.
        const uint64_t at = taken % ringFrames_;
        // E.g. ringFrames_ 88200, at 88000, n 1764: 200 frames come from the tail, then 1564 from
        // the ring's start; the second copy is empty when there is no wrap.
        const uint64_t firstPart = std::min<uint64_t>(n, ringFrames_ - at);
        std::memcpy(s.data.data(), ring_.data() + at * kFrameBytes, firstPart * kFrameBytes);
        std::memcpy(s.data.data() + firstPart * kFrameBytes, ring_.data(), (n - firstPart) * kFrameBytes);
        s.first = origin_.load(std::memory_order_relaxed) + static_cast<int64_t>(taken);
        // The release hands the room back to the reader, which is woken in case it waits for
        // space.
        taken_.store(taken + n, std::memory_order_release);
        wake_.notify_one();
    } else if (readerEnded_.load(std::memory_order_acquire) && pushed_.load(std::memory_order_acquire) == taken) {
        return false;
    } else {
        // The reader is late: a little silence keeps the device going.
        n = slotFrames_ / 4;
        std::memset(s.data.data(), 0, static_cast<size_t>(n) * kFrameBytes);
        // A first of -1 keeps Returned from publishing a heard position for silence.
        s.first = -1;
        starved_.fetch_add(1, std::memory_order_relaxed);
    }
    s.frames = n;
    return true;
}

bool StreamPlayer::Write(Slot& s)
{
    // The length follows the frames filled. Only WHDR_PREPARED is kept, clearing the flags of the
    // last round.
    s.header.dwBufferLength = s.frames * kFrameBytes;
    s.header.dwFlags &= WHDR_PREPARED;
    // Counted before the write, since the device thread may hand the slot back and decrement
    // queued_ before waveOutWrite returns.
    s.queued = true;
    ++queued_;
    if (service_.waveOutWrite(out_, &s.header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR) return true;
    s.queued = false;
    --queued_;
    // After a refused write, Returned stops publishing and reports no end.
    failed_ = true;
    return false;
}

void StreamPlayer::Callback(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t header, uintptr_t)
{
    // Only finished buffers matter.
    if (msg != MM_WOM_DONE) return;
    auto* self = reinterpret_cast<StreamPlayer*>(instance);
    const auto* h = reinterpret_cast<const WAVEHDR*>(header);
    self->Returned(self->slots_[h->dwUser]);
}

void StreamPlayer::Returned(Slot& s)
{
    s.queued = false;
    const int left = --queued_;
    // During a Halt every returned slot stays idle.
    if (halting_.load(std::memory_order_acquire)) return;
    // The next slot in the ring is the one the device plays now.
    const Slot& next = slots_[(&s - slots_ + 1) % kSlots];
    // Read before Fill overwrites s: the returned slot's end is now heard, or -1 for silence.
    const int64_t end = s.first >= 0 ? s.first + s.frames : -1;
    // The clock may run on only through real frames in the slot playing now; a silent or idle next
    // slot gives 0.
    const int64_t playing = next.queued && next.first >= 0 ? next.frames : 0;
    const int64_t at = MonotonicNs();
    const bool more = Fill(s) && Write(s);
    // A device that is gone hands back what it never played: not heard.
    if (end >= 0 && !failed_.load(std::memory_order_relaxed)) Publish(end, at, playing);
    // The last slot came back with nothing more to write: ended unless a write failed.
    if (!more && left == 0) ended_.store(!failed_.load(), std::memory_order_release);
}

void StreamPlayer::Publish(int64_t end, int64_t at, int64_t next)
{
    // An odd seq marks a write in progress; the fences keep the three values between the two
    // bumps.
    const uint32_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    heardEnd_.store(end, std::memory_order_relaxed);
    heardAt_.store(at, std::memory_order_relaxed);
    heardNext_.store(next, std::memory_order_relaxed);
    seq_.store(s + 2, std::memory_order_release);
}

int64_t StreamPlayer::Heard(int64_t nowNs) const
{
    if (paused_) return pausedAt_;
    int64_t end = 0, at = 0, next = 0;
    for (;;) {
        const uint32_t before = seq_.load(std::memory_order_acquire);
        end = heardEnd_.load(std::memory_order_relaxed);
        at = heardAt_.load(std::memory_order_relaxed);
        next = heardNext_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // Retries while a write was under way or seq moved in the meantime.
        if ((before & 1) == 0 && seq_.load(std::memory_order_relaxed) == before) break;
    }
    // E.g. rate 44100, 20 ms after at: run is 882 frames, capped at next so the position never
    // passes the frames known to be playing.
    const int64_t run = std::max<int64_t>(0, nowNs - at) * rate_ / 1000000000;
    return end + std::min(run, next);
}

void StreamPlayer::SeekReader(int64_t frame)
{
    std::unique_lock guard(lock_);
    seekTo_ = frame;
    // Each request gets a number; the wait ends once the reader has answered this one or a later
    // one.
    const uint64_t asked = ++seekAsked_;
    wake_.notify_all();
    // The reader places the stream and reads the first half second: a few
    // milliseconds of decoding.
    seekDone_.wait(guard, [&] { return seekAnswered_ >= asked; });
}

void StreamPlayer::ReadAhead()
{
    std::unique_lock guard(lock_);
    uint64_t placed = 0;   // the seek the ring follows
    while (!quit_) {
        if (seekAsked_ != placed) {
            // The device's side is idle until the owner primes it again.
            placed = seekAsked_;
            const int64_t frame = seekTo_;
            guard.unlock();
            // clear drops the end-of-file state from the last read so seekg can move; frames
            // become byte offsets at 4 bytes each.
            pcm_->clear();
            pcm_->seekg(static_cast<std::streamoff>(frame) * kFrameBytes);
            // The counters are reset without the lock, which holds only because the device side is
            // idle during a seek.
            origin_.store(frame, std::memory_order_relaxed);
            pushed_.store(0, std::memory_order_relaxed);
            taken_.store(0, std::memory_order_relaxed);
            // A failed seek leaves nothing to read.
            readerEnded_.store(!*pcm_, std::memory_order_release);
            // A quarter of the ring before the owner goes on: the first
            // buffers, and a short file whole.
            while (!readerEnded_.load(std::memory_order_relaxed) &&
                   pushed_.load(std::memory_order_relaxed) < ringFrames_ / 4) {
                // At 44100 Hz this fills 22050 frames, half a second, at most 4096 frames a read
                // and never across the ring's end.
                const uint64_t at = pushed_.load(std::memory_order_relaxed) % ringFrames_;
                const uint64_t want = std::min<uint64_t>(kReadFrames, ringFrames_ - at);
                pcm_->read(ring_.data() + at * kFrameBytes, static_cast<std::streamsize>(want * kFrameBytes));
                const auto got = static_cast<uint64_t>(pcm_->gcount()) / kFrameBytes;
                pushed_.store(pushed_.load(std::memory_order_relaxed) + got, std::memory_order_release);
                if (!*pcm_ || got == 0) readerEnded_.store(true, std::memory_order_release);
            }
            guard.lock();
            seekAnswered_ = placed;
            seekDone_.notify_all();
            continue;
        }
        // Room is the ring minus the frames pushed and not yet taken.
        const uint64_t pushed = pushed_.load(std::memory_order_relaxed);
        const uint64_t space = ringFrames_ - (pushed - taken_.load(std::memory_order_acquire));
        if (readerEnded_.load(std::memory_order_relaxed) || space < kReadFrames) {
            // The 20 ms timeout bounds the wait even when no wake from Fill arrives.
            wake_.wait_for(guard, std::chrono::milliseconds(20));
            continue;
        }
        // The read runs unlocked so SeekReader is never held behind it.
        guard.unlock();
        const uint64_t at = pushed % ringFrames_;
        const uint64_t want = std::min<uint64_t>({uint64_t(kReadFrames), ringFrames_ - at, space});
        pcm_->read(ring_.data() + at * kFrameBytes, static_cast<std::streamsize>(want * kFrameBytes));
        const auto got = static_cast<uint64_t>(pcm_->gcount()) / kFrameBytes;
        const bool end = !*pcm_ || got == 0;
        guard.lock();
        // A seek asked meanwhile makes this read worthless.
        if (seekAsked_ != placed) continue;
        // Published only after the bytes are in place; the release pairs with Fill's acquire.
        pushed_.store(pushed + got, std::memory_order_release);
        if (end) readerEnded_.store(true, std::memory_order_release);
    }
}

} // namespace korvane
