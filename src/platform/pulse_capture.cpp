// Capture from the sound server through libpulse's own API (PipeWire serves
// it too, through pipewire-pulse), with the system's devices below it.
//
// The list: the system's entries 0 to 8 as the inner backend gives them;
// from 9 on the server's: "What is playing" (the monitor of the default
// output), "Default input", then the sources by name, each keeping the
// number it first got while the program runs (a gap while it is gone or the
// server is away).
//
// One connection (pulse_server.h) serves the list and every stream, and
// playback's too. Streams may not be moved by the server: a source that
// goes is a lost device, never silently another source. The two default
// entries follow the server's defaults by connecting anew when they change.
//
// The owner's thread never waits on the server beyond a short bound: an open
// waits at most kOpenMs.
#include <pulse/error.h>
#include <pulse/stream.h>

#include <cstring>

#include "platform/monotonic_clock.h"
#include "platform/pulse_server.h"
#include "platform/wave_backend.h"
#include "platform/wave_service.h"

namespace korvane {
namespace {

using backend::Buffer;
using namespace pulse;

constexpr MMRESULT kSourceGone = WAVERR_BACKEND_BASE + 10000;
constexpr MMRESULT kNoServer = WAVERR_BACKEND_BASE + 10001;

constexpr size_t kFirstServerEntry = 9;
// About one block of the window's: a fragment of 384 frames.
constexpr uint32_t kFragmentFrames = 384;

// One recording stream of the server's, into the queued buffers.
class ServerInput final : public backend::CaptureDevice, private Follower {
public:
    // Owner's thread; under the server's lock.
    ServerInput(std::shared_ptr<Server> server, std::string name, const backend::Format& f,
                backend::CaptureEvents& events)
        : server_(std::move(server)), name_(std::move(name)), format_(f), events_(events)
    {
        server_->Follow(this);
    }
    ~ServerInput() override
    {
        // With the loop's lock held no callback of ours runs, and none comes after.
        server_->Lock();
        server_->Unfollow(this);
        Disconnect();
        server_->Unlock();
    }

    // Owner's thread: connects and waits a little for the server to say yes or no.
    MMRESULT Connect()
    {
        server_->Lock();
        const bool asked = Reconnect();
        server_->Unlock();
        if (!asked) return kSourceGone;
        std::unique_lock guard(lock_);
        connectedChanged_.wait_for(guard, std::chrono::milliseconds(kOpenMs), [this] { return answer_ != 0; });
        // No answer yet: it comes later, as sound or as a loss.
        return answer_ < 0 ? kSourceGone : MMSYSERR_NOERROR;
    }

    MMRESULT Queue(Buffer& b) override
    {
        std::lock_guard guard(lock_);
        if (lost_) return MMSYSERR_NODRIVER;
        b.filled = 0;
        b.next = nullptr;
        if (tail_) tail_->next = &b;
        else head_ = &b;
        tail_ = &b;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Start() override
    {
        {
            std::lock_guard guard(lock_);
            if (lost_) return MMSYSERR_NODRIVER;
            started_ = true;
        }
        server_->Lock();
        Cork(false);
        server_->Unlock();
        return MMSYSERR_NOERROR;
    }
    MMRESULT Reset() override
    {
        Buffer* chain;
        server_->Lock();
        Cork(true);
        {
            std::lock_guard guard(lock_);
            started_ = false;
            chain = TakeAll();
        }
        server_->Unlock();
        ReturnAll(chain);
        return MMSYSERR_NOERROR;
    }

private:
    // Under the loop's lock. A stream still connecting is corked or not as
    // it connects, by whether input has started then.
    void Cork(bool cork)
    {
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY)
            if (pa_operation* o = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr)) pa_operation_unref(o);
    }
    // Under the loop's lock: a new stream on the source `name_` stands for
    // now, corked unless started; false when there is none to ask for.
    bool Reconnect()
    {
        Disconnect();
        pa_context* c = server_->Ready();
        const std::string source = server_->Resolve(name_);
        if (!c || source.empty()) return false;
        const pa_sample_spec sampleFormat{format_.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE, format_.rate,
                                          static_cast<uint8_t>(format_.channels)};
        pa_proplist* about = pa_proplist_new();
        // What the analyser records: a tool of sound production's.
        pa_proplist_sets(about, PA_PROP_MEDIA_ROLE, "production");
        pa_proplist_sets(about, PA_PROP_MEDIA_ICON_NAME, kApplicationId);
        stream_ = pa_stream_new_with_proplist(c, "Spectrum analyser", &sampleFormat, nullptr, about);
        pa_proplist_free(about);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, OnState, this);
        pa_stream_set_read_callback(stream_, OnRead, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = kFragmentFrames * format_.FrameBytes();
        bool started;
        {
            std::lock_guard guard(lock_);
            started = started_;
        }
        // The server may not move the stream: a source that goes is lost, not replaced.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
            PA_STREAM_INTERPOLATE_TIMING | (started ? 0 : PA_STREAM_START_CORKED));
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
            Disconnect();
            return false;
        }
        following_ = source;
        return true;
    }
    // Under the loop's lock.
    void Disconnect()
    {
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // libpulse's thread: a default entry records whatever the default is now.
    void DefaultsChanged() override
    {
        if (server_->Resolve(name_) == following_ || Lost()) return;
        if (!Reconnect()) Lose();
    }

    static void OnState(pa_stream* s, void* self)
    {
        auto* me = static_cast<ServerInput*>(self);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            me->Answer(1);
            me->Cork(!me->Started());
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            me->Answer(-1);
            // A default whose source went may have another already.
            if (me->name_ != me->following_ && !me->server_->Resolve(me->name_).empty() &&
                me->server_->Resolve(me->name_) != me->following_ && me->Reconnect())
                return;
            me->Disconnect();
            me->Lose();
            break;
        default: break;
        }
    }
    static void OnRead(pa_stream* s, size_t, void* self)
    {
        auto* me = static_cast<ServerInput*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            // A hole is sound the server dropped: left out, and told.
            if (data) me->Take(s, static_cast<const uint8_t*>(data), bytes);
            else if (me->Started()) me->events_.Overrun();
            pa_stream_drop(s);
        }
    }

    // libpulse's thread: one fragment into the queued buffers.
    void Take(pa_stream* s, const uint8_t* data, size_t bytes)
    {
        // The fragment's first frame was captured `latency` ago; the frames
        // after it follow at the stream's rate.
        pa_usec_t latency = 0;
        int negative = 0;
        const int64_t first = pa_stream_get_latency(s, &latency, &negative) == 0
                                  ? MonotonicNs() - (negative ? -1 : 1) * static_cast<int64_t>(latency) * 1000
                                  : 0;
        const uint32_t frameBytes = format_.FrameBytes();
        size_t done = 0;
        while (done < bytes) {
            Buffer* b;
            {
                std::lock_guard guard(lock_);
                if (!started_) return;
                b = head_;
            }
            if (!b) {
                // No buffer to take it: the sound is lost.
                if (!starved_) events_.Overrun();
                starved_ = true;
                return;
            }
            starved_ = false;
            const size_t n = std::min<size_t>(b->capacity - b->filled, bytes - done);
            std::memcpy(b->data + b->filled, data + done, n);
            b->filled += static_cast<uint32_t>(n);
            done += n;
            if (b->capacity - b->filled >= frameBytes) continue;
            {
                std::lock_guard guard(lock_);
                if (head_ != b) continue;
                head_ = b->next;
                if (!head_) tail_ = nullptr;
            }
            int64_t at = 0;
            if (first != 0) {
                const int64_t lastFrame = static_cast<int64_t>(done / frameBytes) - 1;
                at = std::min(MonotonicNs(), first + lastFrame * int64_t{1000000000} / format_.rate);
            }
            events_.Filled(*b, at);
        }
    }

    void Answer(int answer)
    {
        {
            std::lock_guard guard(lock_);
            if (answer_ == 0) answer_ = answer;
        }
        connectedChanged_.notify_all();
    }
    bool Started()
    {
        std::lock_guard guard(lock_);
        return started_;
    }
    bool Lost()
    {
        std::lock_guard guard(lock_);
        return lost_;
    }
    // libpulse's thread: the source is gone; every buffer goes back.
    void Lose()
    {
        Buffer* chain;
        {
            std::lock_guard guard(lock_);
            if (lost_) return;
            lost_ = true;
            chain = TakeAll();
        }
        events_.Lost(kSourceGone);
        ReturnAll(chain);
    }
    // Under lock_.
    Buffer* TakeAll()
    {
        Buffer* chain = head_;
        head_ = tail_ = nullptr;
        return chain;
    }
    void ReturnAll(Buffer* chain)
    {
        while (chain) {
            Buffer* b = chain;
            chain = chain->next;
            b->next = nullptr;
            events_.Filled(*b, 0);
        }
    }

    std::shared_ptr<Server> server_;
    const std::string name_;   // a source's name, or a default's
    const backend::Format format_;
    backend::CaptureEvents& events_;

    // Under the loop's lock:
    pa_stream* stream_ = nullptr;
    std::string following_;   // the source recorded now
    bool starved_ = false;

    std::mutex lock_;   // guards the fields below
    std::condition_variable connectedChanged_;
    Buffer* head_ = nullptr;
    Buffer* tail_ = nullptr;
    bool started_ = false;
    bool lost_ = false;
    int answer_ = 0;   // the first connection: 1 ready, -1 refused
};

// The system's entries, then the server's.
class ServerCapture final : public backend::CaptureBackend {
public:
    ServerCapture(std::unique_ptr<backend::CaptureBackend> system, std::shared_ptr<Server> server)
        : system_(std::move(system)), server_(std::move(server))
    {
        server_->Watch([this] {
            std::lock_guard guard(watchLock_);
            if (watch_) watch_();
        });
    }
    ~ServerCapture() override { server_->Watch({}); }

    std::vector<backend::DeviceInfo> List() override
    {
        std::vector<backend::DeviceInfo> out = system_->List();
        bool answered = false;
        const Listing now = server_->List(!listed_, answered);
        listed_ = true;
        note_ = answered ? "" : "The sound server does not answer: only the system's devices are listed.";
        for (const Source& s : now.sources)
            if (std::find(slots_.begin(), slots_.end(), s.name) == slots_.end()) slots_.push_back(s.name);
        if (!seen_ && !now.connected) return out;
        seen_ = true;
        out.resize(kFirstServerEntry);
        auto entry = [&](const char* name, const char* description) {
            out.push_back(now.connected ? backend::DeviceInfo{name, description, true} : backend::DeviceInfo{});
        };
        entry(kWhatIsPlaying, "What is playing");
        entry(kDefaultInput, "Default input");
        for (const std::string& name : slots_) {
            const auto s = std::find_if(now.sources.begin(), now.sources.end(), [&](const Source& p) { return p.name == name; });
            out.push_back(s == now.sources.end() ? backend::DeviceInfo{} : backend::DeviceInfo{s->name, s->description, true});
        }
        return out;
    }
    std::string Note() override { return note_; }
    void WatchDevices(std::function<void()> changed) override
    {
        {
            std::lock_guard guard(watchLock_);
            watch_ = changed;
        }
        system_->WatchDevices(std::move(changed));
    }
    MMRESULT Open(const backend::DeviceInfo& device, const backend::Format& format, backend::CaptureEvents& events,
                  std::unique_ptr<backend::CaptureDevice>& out) override
    {
        if (!device.serverSource) return system_->Open(device, format, events, out);
        server_->Lock();
        const bool ready = server_->Ready() != nullptr;
        auto input = ready ? std::make_unique<ServerInput>(server_, device.name, format, events) : nullptr;
        server_->Unlock();
        if (!input) return kNoServer;
        if (const MMRESULT r = input->Connect()) return r;
        out = std::move(input);
        return MMSYSERR_NOERROR;
    }
    std::string ErrorText(MMRESULT code) override
    {
        if (code == kSourceGone) return "The sound server's source is gone.";
        if (code == kNoServer) return "The sound server does not answer.";
        return system_->ErrorText(code);
    }

private:
    std::unique_ptr<backend::CaptureBackend> system_;
    std::mutex watchLock_;   // guards watch_
    std::function<void()> watch_;
    std::vector<std::string> slots_;   // source names by number, from the third server entry on
    bool listed_ = false;
    bool seen_ = false;                // the server was there once: its entries keep their numbers
    std::string note_;
    std::shared_ptr<Server> server_;   // last: its thread ends first
};

} // namespace

std::unique_ptr<backend::CaptureBackend> MakeServerCapture(std::unique_ptr<backend::CaptureBackend> system,
                                                           std::shared_ptr<pulse::Server> server)
{
    return std::make_unique<ServerCapture>(std::move(system), std::move(server));
}

} // namespace korvane
