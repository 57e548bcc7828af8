// Playback on JACK's physical playback ports, with the outputs below it.
//
// The list: the outputs below, then, while a JACK server may be there, one
// entry after the nine: `jack:playback`, JACK's system playback.
//
// Each output is a client of its own ("Korvane", JACK names a second one
// "Korvane-01") with two output ports connected to the first two physical
// playback ports (one: both channels). A thread of the output's opens the
// client, so that the main thread never waits on a server that does not
// answer for longer than the open's wait, and hands played buffers back.
//
// The process callback takes frames from the written buffers through a
// lock-free queue, converts them to floats and resamples them from the
// file's rate to the server's (libsamplerate): nothing allocated, no lock
// taken. A buffer whose last frame has gone into the resampler goes back.
// A server that goes is a lost output: every buffer goes back and writes fail.
#include <jack/jack.h>
#include <samplerate.h>
#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/jack_presence.h"
#include "platform/wave_backend.h"
#include "platform/wave_service.h"

namespace korvane {
namespace {

using backend::Buffer;

constexpr MMRESULT kNoServer = WAVERR_BACKEND_BASE + 20100;
constexpr MMRESULT kNoPorts = WAVERR_BACKEND_BASE + 20101;

constexpr const char* kEntryName = "jack:playback";
constexpr const char* kClientName = "Korvane";
constexpr size_t kFirstEntry = 9;
constexpr int kOpenMs = 2000;
constexpr int kEndWithinMs = 1000;
constexpr int kIdleWakeMs = 100;
constexpr jack_nframes_t kChunk = 256;
// Buffers out at once: far more than a writer keeps ahead.
constexpr size_t kQueued = 256;

void Quiet(const char*) {}

void WaitOn(sem_t& s, int ms)
{
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    until.tv_sec += ms / 1000 + until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (sem_timedwait(&s, &until) == -1 && errno == EINTR) {}
    while (sem_trywait(&s) == 0) {}
}

// Buffers from one side to the other, one writer and one reader, no lock.
class BufferQueue {
public:
    bool Push(Buffer* b)
    {
        const uint64_t at = tail_.load(std::memory_order_relaxed);
        if (at - head_.load(std::memory_order_acquire) >= kQueued) return false;
        slots_[at % kQueued] = b;
        tail_.store(at + 1, std::memory_order_release);
        return true;
    }
    Buffer* Peek() const
    {
        const uint64_t at = head_.load(std::memory_order_relaxed);
        return at == tail_.load(std::memory_order_acquire) ? nullptr : slots_[at % kQueued];
    }
    void Pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    std::array<Buffer*, kQueued> slots_{};
    std::atomic<uint64_t> head_{0}, tail_{0};
};

// What the output's thread and the process callback share; it outlives an
// output whose thread is held up by a server that does not answer.
class Link : public std::enable_shared_from_this<Link> {
public:
    Link(const backend::Format& f, backend::PlaybackEvents& events) : format_(f), events_(events)
    {
        jack_set_error_function(Quiet);
        jack_set_info_function(Quiet);
        sem_init(&wake_, 0, 0);
        int err = 0;
        resampler_ = src_new(SRC_SINC_FASTEST, 2, &err);
    }
    ~Link()
    {
        if (resampler_) src_delete(resampler_);
        sem_destroy(&wake_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Owner's thread: opens the client on our thread and waits a while for it.
    MMRESULT Begin()
    {
        if (!resampler_) return MMSYSERR_NOMEM;
        thread_ = std::thread([self = shared_from_this()] {
            self->Run();
            std::lock_guard guard(self->lock_);
            self->exited_ = true;
            self->changed_.notify_all();
        });
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(kOpenMs), [this] { return answer_ != 0; });
        return answer_ > 0 ? MMSYSERR_NOERROR : answer_ < 0 ? answerCode_ : kNoServer;
    }
    // Owner's thread: stops our thread, which closes the client. One held up
    // by the server is let go: it ends by itself if the server answers.
    void End()
    {
        stop_ = true;
        sem_post(&wake_);
        std::unique_lock guard(lock_);
        const bool ended = changed_.wait_for(guard, std::chrono::milliseconds(kEndWithinMs), [this] { return exited_; });
        guard.unlock();
        if (!thread_.joinable()) return;
        if (ended) thread_.join();
        else thread_.detach();
    }

    MMRESULT Write(Buffer& b)
    {
        std::lock_guard guard(writeLock_);
        if (lost_) return MMSYSERR_NODRIVER;
        b.next = nullptr;
        b.mark = 0;
        return written_.Push(&b) ? MMSYSERR_NOERROR : MMSYSERR_NOMEM;
    }
    // Owner's thread: the callback stops taking buffers; our thread hands
    // every one back before this returns.
    MMRESULT Reset()
    {
        playing_ = false;
        Quiesce();
        std::unique_lock guard(lock_);
        resetRequested_ = true;
        sem_post(&wake_);
        changed_.wait(guard, [this] { return !resetRequested_ || exited_; });
        return MMSYSERR_NOERROR;
    }
    std::string Place()
    {
        std::lock_guard guard(lock_);
        return place_;
    }

private:
    void Quiesce() const
    {
        while (busy_.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void Answer(int answer, MMRESULT code)
    {
        std::lock_guard guard(lock_);
        answer_ = answer;
        answerCode_ = code;
        changed_.notify_all();
    }
    bool Open();
    void Run();
    // Our thread: the buffers the callback is done with go back, in order;
    // when `all`, every buffer written too (the callback takes none now).
    void HandBack(bool all);
    static int Process(jack_nframes_t frames, void* self) { static_cast<Link*>(self)->Fill(frames); return 0; }
    void Fill(jack_nframes_t frames);
    // The process thread: more of the current buffer, as floats, into in_.
    bool Take();

    const backend::Format format_;
    backend::PlaybackEvents& events_;
    std::thread thread_;
    sem_t wake_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dead_{false};     // the server shut the client down
    std::atomic<bool> playing_{false};  // the callback takes buffers
    std::atomic<bool> busy_{false};     // a callback is under way
    std::atomic<uint32_t> rate_{0};
    jack_client_t* client_ = nullptr;   // our thread's
    std::array<jack_port_t*, 2> ports_{};

    std::mutex writeLock_;   // guards writing to written_, and lost_
    bool lost_ = false;
    BufferQueue written_;    // writers to the callback
    BufferQueue played_;     // the callback to our thread

    // The process thread's own.
    SRC_STATE* resampler_ = nullptr;
    uint32_t convertedTo_ = 0;
    double ratio_ = 1;
    uint32_t offset_ = 0;    // bytes of the current buffer taken
    std::array<float, 2 * kChunk> in_{};
    size_t inFrames_ = 0, inAt_ = 0;
    std::array<float, 2 * kChunk> out_{};

    std::mutex lock_;   // guards what follows
    std::condition_variable changed_;
    int answer_ = 0;    // 1 open, -1 refused
    MMRESULT answerCode_ = 0;
    bool exited_ = false;
    bool resetRequested_ = false;
    std::string place_;
};

bool Link::Open()
{
    if (!JackServerMayBeThere()) {
        Answer(-1, kNoServer);
        return false;
    }
    jack_status_t status;
    client_ = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client_) {
        Answer(-1, kNoServer);
        return false;
    }
    ports_[0] = jack_port_register(client_, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports_[1] = jack_port_register(client_, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    const char** sinks = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (!ports_[0] || !ports_[1] || !sinks || !sinks[0]) {
        if (sinks) jack_free(sinks);
        Answer(-1, kNoPorts);
        return false;
    }
    rate_ = jack_get_sample_rate(client_);
    jack_set_process_callback(client_, Process, this);
    jack_set_sample_rate_callback(
        client_, [](jack_nframes_t rate, void* self) { static_cast<Link*>(self)->rate_ = rate; return 0; }, this);
    jack_on_info_shutdown(
        client_,
        [](jack_status_t, const char*, void* self) {
            auto* me = static_cast<Link*>(self);
            me->dead_ = true;
            sem_post(&me->wake_);
        },
        this);
    if (jack_activate(client_) != 0) {
        jack_free(sinks);
        Answer(-1, kNoServer);
        return false;
    }
    const char* second = sinks[1] ? sinks[1] : sinks[0];
    jack_connect(client_, jack_port_name(ports_[0]), sinks[0]);
    jack_connect(client_, jack_port_name(ports_[1]), second);
    {
        std::lock_guard guard(lock_);
        place_ = std::string(sinks[0]) + (second != sinks[0] ? std::string(", ") + second : std::string());
    }
    jack_free(sinks);
    playing_ = true;
    Answer(1, 0);
    return true;
}

void Link::Run()
{
    const bool open = Open();
    while (!stop_) {
        WaitOn(wake_, kIdleWakeMs);
        bool reset;
        {
            std::lock_guard guard(lock_);
            reset = resetRequested_;
        }
        if (open && dead_ && !lost_) {
            // The server went: nothing more plays, and every buffer goes back.
            playing_ = false;
            Quiesce();
            {
                std::lock_guard guard(writeLock_);
                lost_ = true;
            }
            HandBack(true);
            // Closed at once, as the recording's client is: a dead client
            // closed after libjack has connected to a new server crashes it.
            jack_client_close(client_);
            client_ = nullptr;
        } else if (reset) {
            HandBack(true);
            offset_ = 0;
            inFrames_ = inAt_ = 0;
            if (resampler_) src_reset(resampler_);
            if (!lost_) playing_ = true;
        } else {
            HandBack(false);
        }
        if (reset) {
            std::lock_guard guard(lock_);
            resetRequested_ = false;
            changed_.notify_all();
        }
    }
    playing_ = false;
    if (client_) jack_client_close(client_);
    client_ = nullptr;
}

void Link::HandBack(bool all)
{
    while (Buffer* b = played_.Peek()) {
        played_.Pop();
        events_.Played(*b);
    }
    if (!all) return;
    while (Buffer* b = written_.Peek()) {
        written_.Pop();
        events_.Played(*b);
    }
}

bool Link::Take()
{
    Buffer* b = written_.Peek();
    if (!b) return false;
    const uint32_t frameBytes = format_.FrameBytes();
    const size_t frames = std::min<size_t>(kChunk, (b->capacity - offset_) / frameBytes);
    const uint8_t* from = b->data + offset_;
    for (size_t i = 0; i < frames; ++i) {
        float channel[2] = {0, 0};
        for (int c = 0; c < format_.channels; ++c) {
            if (format_.bits == 8) {
                channel[c] = (static_cast<int>(*from++) - 128) / 128.0f;
            } else {
                const auto v = static_cast<int16_t>(from[0] | (from[1] << 8));
                from += 2;
                channel[c] = v / 32768.0f;
            }
        }
        if (format_.channels == 1) channel[1] = channel[0];
        in_[2 * i] = channel[0];
        in_[2 * i + 1] = channel[1];
    }
    offset_ += static_cast<uint32_t>(frames * frameBytes);
    inFrames_ = frames;
    inAt_ = 0;
    if (b->capacity - offset_ < frameBytes) {
        written_.Pop();
        offset_ = 0;
        played_.Push(b);   // room: no more are out than were written
        sem_post(&wake_);
    }
    return frames > 0 || Take();
}

void Link::Fill(jack_nframes_t frames)
{
    busy_ = true;
    float* left = static_cast<float*>(jack_port_get_buffer(ports_[0], frames));
    float* right = static_cast<float*>(jack_port_get_buffer(ports_[1], frames));
    jack_nframes_t done = 0;
    const uint32_t rate = rate_.load();
    if (playing_.load() && rate > 0) {
        if (rate != convertedTo_) {
            convertedTo_ = rate;
            ratio_ = static_cast<double>(rate) / format_.rate;
            src_reset(resampler_);
            src_set_ratio(resampler_, ratio_);
        }
        while (done < frames) {
            if (inAt_ == inFrames_ && !Take()) break;   // nothing written: silence
            SRC_DATA d{};
            d.data_in = in_.data() + 2 * inAt_;
            d.input_frames = static_cast<long>(inFrames_ - inAt_);
            d.data_out = out_.data();
            d.output_frames = static_cast<long>(std::min(kChunk, frames - done));
            d.src_ratio = ratio_;
            if (src_process(resampler_, &d) != 0) break;
            inAt_ += static_cast<size_t>(d.input_frames_used);
            for (long i = 0; i < d.output_frames_gen; ++i) {
                left[done + i] = out_[2 * i];
                right[done + i] = out_[2 * i + 1];
            }
            done += static_cast<jack_nframes_t>(d.output_frames_gen);
        }
    }
    std::fill(left + done, left + frames, 0.0f);
    std::fill(right + done, right + frames, 0.0f);
    busy_ = false;
}

class JackOutput final : public backend::PlaybackDevice {
public:
    explicit JackOutput(std::shared_ptr<Link> link) : link_(std::move(link)) {}
    ~JackOutput() override { link_->End(); }
    MMRESULT Write(Buffer& b) override { return link_->Write(b); }
    MMRESULT Reset() override { return link_->Reset(); }
    std::string Place() override { return link_->Place(); }

private:
    std::shared_ptr<Link> link_;
};

class JackPlayback final : public backend::PlaybackBackend {
public:
    explicit JackPlayback(std::unique_ptr<backend::PlaybackBackend> below) : below_(std::move(below)) {}

    std::vector<backend::DeviceInfo> List() override
    {
        std::vector<backend::DeviceInfo> out = below_->List();
        if (!JackServerMayBeThere()) return out;
        if (out.size() < kFirstEntry) out.resize(kFirstEntry);
        out.push_back({kEntryName, "JACK's system playback"});
        return out;
    }
    void WatchDevices(std::function<void()> changed) override { below_->WatchDevices(std::move(changed)); }
    std::string Note() override { return below_->Note(); }
    MMRESULT Open(const backend::DeviceInfo& device, const backend::Format& format, backend::PlaybackEvents& events,
                  std::unique_ptr<backend::PlaybackDevice>& out) override
    {
        if (device.name != kEntryName) return below_->Open(device, format, events, out);
        auto link = std::make_shared<Link>(format, events);
        if (const MMRESULT r = link->Begin()) {
            link->End();
            return r;
        }
        out = std::make_unique<JackOutput>(std::move(link));
        return MMSYSERR_NOERROR;
    }
    std::string ErrorText(MMRESULT code) override
    {
        if (code == kNoServer) return "The JACK server does not answer.";
        if (code == kNoPorts) return "JACK has no playback ports for Korvane.";
        return below_->ErrorText(code);
    }

private:
    std::unique_ptr<backend::PlaybackBackend> below_;
};

} // namespace

std::unique_ptr<backend::PlaybackBackend> MakeJackPlayback(std::unique_ptr<backend::PlaybackBackend> below)
{
    return std::make_unique<JackPlayback>(std::move(below));
}

} // namespace korvane
